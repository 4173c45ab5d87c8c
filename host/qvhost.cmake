# Image files and the qvhost command, included at the end of host/CMakeLists.txt.
#
# qv_image_io: PNG and OpenEXR reading and writing, the built-in test picture, and conversion
# to and from host pixel memory. It needs no OpenFX and no plug-in.
find_package(PNG REQUIRED)
# OpenEXR through pkg-config: Debian's CMake package for it pulls in Imath's Python bindings,
# which are a separate package, and warns when they are missing.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QV_OPENEXR REQUIRED IMPORTED_TARGET GLOBAL OpenEXR)

add_library(qv_image_io STATIC ${CMAKE_CURRENT_LIST_DIR}/image_io.cpp)
target_link_libraries(qv_image_io PUBLIC quorvane_flags PRIVATE PNG::PNG PkgConfig::QV_OPENEXR)

# qvhost: the command on the test host library. Its parts (command line, JSON, parameter
# values, child-process isolation) are a library of their own so that tests can reach them.
if(TARGET qv_testhost)
    add_library(qv_qvhost_parts STATIC
        ${CMAKE_CURRENT_LIST_DIR}/qvhost_options.cpp
        ${CMAKE_CURRENT_LIST_DIR}/qvhost_json.cpp
        ${CMAKE_CURRENT_LIST_DIR}/qvhost_values.cpp
        ${CMAKE_CURRENT_LIST_DIR}/qvhost_isolation.cpp)
    target_link_libraries(qv_qvhost_parts PUBLIC quorvane_flags qv_testhost qv_image_io)

    add_executable(qvhost ${CMAKE_CURRENT_LIST_DIR}/qvhost.cpp)
    target_link_libraries(qvhost PRIVATE qv_qvhost_parts)
endif()
