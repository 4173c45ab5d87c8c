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
