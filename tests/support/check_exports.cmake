# Fails unless the library's only defined dynamic symbol is GetHox2Module.
# Usage: cmake -DLIBRARY=<path> -P check_exports.cmake
execute_process(COMMAND nm -D --defined-only "${LIBRARY}" OUTPUT_VARIABLE symbols
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX REPLACE "\n$" "" symbols "${symbols}")
string(REPLACE "\n" ";" lines "${symbols}")
set(names "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" name "${line}")
    list(APPEND names "${name}")
endforeach()
if(NOT names STREQUAL "GetHox2Module")
    message(FATAL_ERROR "${LIBRARY} exports: ${names}")
endif()
message(STATUS "only GetHox2Module is exported")
