# quorvane_add_test(<target> SOURCES <files...> [LIBRARIES <libs...>] [LABELS <labels...>])
#
# One GoogleTest program; every TEST becomes its own CTest case so failures name the behaviour.
include(GoogleTest)

# quorvane_label_targets(<label> <targets...>)
#
# Adds the targets to tests_<label>, which builds the programs of the tests that carry <label>
# and, through their own dependencies, the bundles and commands they drive: a CI stage that runs
# only one label (ThreadSanitizer runs `threads`) builds only that target, not the whole tree.
function(quorvane_label_targets label)
    if(NOT TARGET tests_${label})
        add_custom_target(tests_${label})
    endif()
    add_dependencies(tests_${label} ${ARGN})
endfunction()

function(quorvane_add_test target)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;LABELS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE quorvane_flags GTest::gtest GTest::gtest_main
        Threads::Threads ${ARG_LIBRARIES})
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_LIST ${target}_TESTS)
    # The discovery script takes properties as a flat list and keeps only the first label, so
    # the labels are set by a script of our own that runs after it, on the discovered names.
    if(ARG_LABELS)
        set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
        file(WRITE "${label_script}"
            "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\nendif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
    endif()
    foreach(label ${ARG_LABELS})
        quorvane_label_targets(${label} ${target})
    endforeach()
endfunction()

# quorvane_add_benchmark(<target> SOURCES <files...> [LIBRARIES <libs...>])
function(quorvane_add_benchmark target)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE quorvane_flags benchmark::benchmark
        Threads::Threads qv_block_cache ${ARG_LIBRARIES})
    # Benchmarks run as a smoke test in CI (one short repetition) under their own label.
    add_test(NAME ${target} COMMAND ${target} --benchmark_min_time=0.01)
    set_tests_properties(${target} PROPERTIES LABELS benchmark)
    quorvane_label_targets(benchmark ${target})
endfunction()

# quorvane_add_plugin_test(<target> SOURCES <files...> PLUGIN <plug-in target>
#                          [LIBRARIES <libs...>] [LABELS <labels...>])
#
# A plug-in's end-to-end tests (tests/common/plugin_end_to_end.h): the program drives the built
# bundle through the test host and the qvhost command. It gets QV_PLUGIN_BUNDLE, the bundle's
# folder, and QVHOST_EXE, the command; both are built before it. Nothing is added when the
# plug-in or the test host is not part of the build.
function(quorvane_add_plugin_test target)
    cmake_parse_arguments(ARG "" "PLUGIN" "SOURCES;LIBRARIES;LABELS" ${ARGN})
    if(NOT TARGET ${ARG_PLUGIN} OR NOT TARGET qv_test_render OR NOT TARGET qvhost)
        return()
    endif()
    quorvane_add_test(${target} SOURCES ${ARG_SOURCES}
        LIBRARIES qv_test_render ${ARG_LIBRARIES} LABELS ${ARG_LABELS})
    get_target_property(bundle ${ARG_PLUGIN} OUTPUT_NAME)
    target_compile_definitions(${target} PRIVATE
        QV_PLUGIN_BUNDLE="${QUORVANE_BUNDLE_DIR}/${bundle}.ofx.bundle"
        QVHOST_EXE="$<TARGET_FILE:qvhost>")
    add_dependencies(${target} ${ARG_PLUGIN} qvhost)
endfunction()
