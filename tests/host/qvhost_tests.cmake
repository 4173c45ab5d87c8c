# Tests of host/image_io and the qvhost command, included at the end of tests/host/CMakeLists.txt.
find_package(PNG REQUIRED)

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/image_io_test.cpp)
    quorvane_add_test(image_io_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_io_test.cpp
        LIBRARIES qv_image_io PNG::PNG PkgConfig::QV_OPENEXR)
endif()

# The parts of qvhost, one test program per source file.
if(TARGET qv_qvhost_parts)
    foreach(part options json values isolation)
        if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/qvhost_${part}_test.cpp)
            quorvane_add_test(qvhost_${part}_test
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/qvhost_${part}_test.cpp
                LIBRARIES qv_qvhost_parts)
        endif()
    endforeach()
endif()

# qvhost end to end, run as a subprocess. The misbehaving plug-in is laid out as a bundle in
# this build folder only: test plug-ins are never installed.
if(TARGET qvhost)
    set(qvhost_plugin_dir ${CMAKE_CURRENT_BINARY_DIR}/qvhost_plugins)
    set(qvhost_faulty_bundle ${qvhost_plugin_dir}/QvhostFaulty.ofx.bundle)
    add_library(qvhost_faulty_plugin MODULE ${CMAKE_CURRENT_LIST_DIR}/qvhost_faulty_plugin.cpp)
    target_link_libraries(qvhost_faulty_plugin PRIVATE quorvane_flags qv_ofx_api)
    set_target_properties(qvhost_faulty_plugin PROPERTIES
        PREFIX "" SUFFIX ".ofx" OUTPUT_NAME QvhostFaulty
        LIBRARY_OUTPUT_DIRECTORY ${qvhost_faulty_bundle}/Contents/Linux-x86-64)

    quorvane_add_test(qvhost_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/qvhost_test.cpp
        LIBRARIES qv_image_io LABELS threads)
    add_dependencies(qvhost_test qvhost qvhost_faulty_plugin)
    target_compile_definitions(qvhost_test PRIVATE
        QVHOST_EXE="$<TARGET_FILE:qvhost>"
        QVHOST_FAULTY_BUNDLE="${qvhost_faulty_bundle}"
        QVHOST_FAULTY_BUNDLE_DIR="${qvhost_plugin_dir}")
endif()

# The test host's fixture plug-in: one parameter of every type and an optional extra clip.
if(TARGET qvhost_test AND TARGET qv_fixture_c)
    add_dependencies(qvhost_test qv_fixture_c)
    target_compile_definitions(qvhost_test PRIVATE
        QV_FIXTURE_BUNDLE="${QUORVANE_TEST_BUNDLE_DIR}/qv_fixture_c.ofx.bundle")
endif()
