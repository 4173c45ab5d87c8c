# Tests of host/image_io and the qvhost command, included at the end of tests/host/CMakeLists.txt.
find_package(PNG REQUIRED)

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/image_io_test.cpp)
    quorvane_add_test(image_io_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_io_test.cpp
        LIBRARIES qv_image_io PNG::PNG PkgConfig::QV_OPENEXR)
endif()
