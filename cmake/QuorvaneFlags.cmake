# Compile flags shared by every target of the project.
#
# The pixel arithmetic is pinned to the rounding: no fused multiply-add contraction and
# never -ffast-math, so a value computes the same on every machine and at every -O level.
add_library(quorvane_flags INTERFACE)
target_compile_options(quorvane_flags INTERFACE
    -ffp-contract=off -fno-fast-math
    -Wall -Wextra -Wpedantic -Wshadow -Wno-unused-parameter
    -fvisibility=hidden $<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>)
target_include_directories(quorvane_flags INTERFACE ${PROJECT_SOURCE_DIR})

if(QUORVANE_SANITIZE)
    target_compile_options(quorvane_flags INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(quorvane_flags INTERFACE -fsanitize=address,undefined)
endif()
if(QUORVANE_TSAN)
    target_compile_options(quorvane_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(quorvane_flags INTERFACE -fsanitize=thread)
endif()
