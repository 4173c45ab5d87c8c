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
