# quorvane_add_plugin(<target> BUNDLE <name> SOURCES <files...> [LIBRARIES <libs...>] [TEST_ONLY])
#
# Builds an OpenFX plug-in binary and lays it out as a Linux bundle:
#   ${QUORVANE_BUNDLE_DIR}/<name>.ofx.bundle/Contents/Linux-x86-64/<name>.ofx
# TEST_ONLY plug-ins (fixtures the tests drive) go to ${QUORVANE_TEST_BUNDLE_DIR} instead and are
# never installed, so a host scanning the plug-in folder sees only the deliverables.
# Only OfxGetNumberOfPlugins and OfxGetPlugin are exported; everything else is hidden by the
# version script, so two plug-ins loaded into one host never see each other's symbols.
set(QUORVANE_BUNDLE_DIR "${PROJECT_BINARY_DIR}/bundles" CACHE INTERNAL "Where the built bundles go")
set(QUORVANE_TEST_BUNDLE_DIR "${PROJECT_BINARY_DIR}/test_bundles" CACHE INTERNAL "Test fixtures' bundles")
set(QUORVANE_EXPORTS_MAP "${CMAKE_CURRENT_LIST_DIR}/ofx_exports.map")

function(quorvane_add_plugin target)
    cmake_parse_arguments(ARG "TEST_ONLY" "BUNDLE" "SOURCES;LIBRARIES" ${ARGN})
    if(NOT ARG_BUNDLE)
        message(FATAL_ERROR "quorvane_add_plugin(${target}): BUNDLE <name> is required")
    endif()
    add_library(${target} MODULE ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE quorvane_flags ${ARG_LIBRARIES})
    set(bundle_dir "${QUORVANE_BUNDLE_DIR}")
    if(ARG_TEST_ONLY)
        set(bundle_dir "${QUORVANE_TEST_BUNDLE_DIR}")
    endif()
    set(contents "${bundle_dir}/${ARG_BUNDLE}.ofx.bundle/Contents")
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        SUFFIX ".ofx"
        OUTPUT_NAME "${ARG_BUNDLE}"
        LIBRARY_OUTPUT_DIRECTORY "${contents}/Linux-x86-64"
        LINK_DEPENDS "${QUORVANE_EXPORTS_MAP}")
    target_link_options(${target} PRIVATE
        "-Wl,--version-script=${QUORVANE_EXPORTS_MAP}" "-Wl,--no-undefined")
    if(NOT ARG_TEST_ONLY)
        install(TARGETS ${target}
            LIBRARY DESTINATION "${ARG_BUNDLE}.ofx.bundle/Contents/Linux-x86-64")
    endif()
endfunction()

# quorvane_add_effect_library(<target> SOURCES <files...> [LIBRARIES <libs...>])
#
# A static library of an effect that goes into its plug-in module (so position-independent), and
# that its tests and benchmarks link as well: typically the render below the OpenFX binding.
function(quorvane_add_effect_library target)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_library(${target} STATIC ${ARG_SOURCES})
    target_link_libraries(${target} PUBLIC quorvane_flags ${ARG_LIBRARIES})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# quorvane_add_effect_plugin(<bundle> NAME <stem> [LIBRARIES <libs...>])
#
# An effect's plug-in, the bundle <bundle> (also the target's name), from the effect folder's
# <stem>_parameters.cpp (the parameter list and enabled rule), <stem>_host.cpp (the instance and
# its render entry), <stem>_identity.cpp (the identity hosts see) and <stem>_plugin.cpp (the
# registration) on the framework's OpenFX binding. Built only when the binding is part of the
# build.
function(quorvane_add_effect_plugin bundle)
    cmake_parse_arguments(ARG "" "NAME" "LIBRARIES" ${ARGN})
    if(NOT TARGET qv_framework)
        return()
    endif()
    set(folder ${CMAKE_CURRENT_SOURCE_DIR})
    quorvane_add_plugin(${bundle} BUNDLE ${bundle}
        SOURCES ${folder}/${ARG_NAME}_parameters.cpp ${folder}/${ARG_NAME}_host.cpp
                ${folder}/${ARG_NAME}_identity.cpp ${folder}/${ARG_NAME}_plugin.cpp
        LIBRARIES qv_framework ${ARG_LIBRARIES})
endfunction()
