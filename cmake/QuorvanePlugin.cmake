# quorvane_add_plugin(<target> BUNDLE <name> SOURCES <files...> [LIBRARIES <libs...>])
#
# Builds an OpenFX plug-in binary and lays it out as a Linux bundle:
#   ${QUORVANE_BUNDLE_DIR}/<name>.ofx.bundle/Contents/Linux-x86-64/<name>.ofx
# Only OfxGetNumberOfPlugins and OfxGetPlugin are exported; everything else is hidden by the
# version script, so two plug-ins loaded into one host never see each other's symbols.
set(QUORVANE_BUNDLE_DIR "${PROJECT_BINARY_DIR}/bundles" CACHE INTERNAL "Where the built bundles go")
set(QUORVANE_EXPORTS_MAP "${CMAKE_CURRENT_LIST_DIR}/ofx_exports.map")

function(quorvane_add_plugin target)
    cmake_parse_arguments(ARG "" "BUNDLE" "SOURCES;LIBRARIES" ${ARGN})
    if(NOT ARG_BUNDLE)
        message(FATAL_ERROR "quorvane_add_plugin(${target}): BUNDLE <name> is required")
    endif()
    add_library(${target} MODULE ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE quorvane_flags ${ARG_LIBRARIES})
    set(contents "${QUORVANE_BUNDLE_DIR}/${ARG_BUNDLE}.ofx.bundle/Contents")
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        SUFFIX ".ofx"
        OUTPUT_NAME "${ARG_BUNDLE}"
        LIBRARY_OUTPUT_DIRECTORY "${contents}/Linux-x86-64"
        LINK_DEPENDS "${QUORVANE_EXPORTS_MAP}")
    target_link_options(${target} PRIVATE
        "-Wl,--version-script=${QUORVANE_EXPORTS_MAP}" "-Wl,--no-undefined")
    install(TARGETS ${target}
        LIBRARY DESTINATION "${ARG_BUNDLE}.ofx.bundle/Contents/Linux-x86-64")
endfunction()
