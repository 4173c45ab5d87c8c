# Checks that a plug-in binary exports exactly the two OpenFX entry points.
# Usage: cmake -DBINARY=<path> -P check_exports.cmake
execute_process(COMMAND nm -D --defined-only "${BINARY}"
    OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${BINARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names)
foreach(line ${lines})
    string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
    # The version node of the export map is listed as an absolute symbol, not code.
    if(NOT line MATCHES " A ")
        list(APPEND names "${name}")
    endif()
endforeach()
list(SORT names)
if(NOT names STREQUAL "OfxGetNumberOfPlugins;OfxGetPlugin")
    message(FATAL_ERROR "${BINARY} exports: ${names}")
endif()
