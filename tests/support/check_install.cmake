# The installed tree stands alone: `cmake --install` of the build into a fresh PREFIX gives the
# host program in bin/ and the module library in LIBDIR; the installed host, run without
# --module-library, must print what the built host prints for the bundled scenario, and the
# dynamic loader must have loaded the module and every library of the project's from PREFIX,
# none from the build tree.
# Usage: cmake -DBUILD=<build dir> -DPREFIX=<dir> -DLIBDIR=<lib dir below PREFIX>
#              -DHOST=<built host> -DMODULE=<module file name> -P check_install.cmake
foreach(variable BUILD PREFIX LIBDIR HOST MODULE)
    if(NOT ${variable})
        message(FATAL_ERROR "check_install.cmake: set ${variable}")
    endif()
endforeach()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${PREFIX}"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed:\n${out}")
endif()
set(installed_host "${PREFIX}/bin/sorn_host")
set(installed_module "${PREFIX}/${LIBDIR}/${MODULE}")
foreach(file "${installed_host}" "${installed_module}")
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()

execute_process(COMMAND "${HOST}" RESULT_VARIABLE built_result OUTPUT_VARIABLE built_out
    ERROR_VARIABLE built_err)
if(NOT built_result EQUAL 0)
    message(FATAL_ERROR "the built host failed (${built_result}):\n${built_err}")
endif()
# LD_DEBUG=libs: the loader names each library it initializes ("calling init: <path>").
set(ENV{LD_DEBUG} libs)
execute_process(COMMAND "${installed_host}" RESULT_VARIABLE result OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
unset(ENV{LD_DEBUG})
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the installed host failed (${result}):\n${err}")
endif()
if(NOT out STREQUAL built_out)
    message(FATAL_ERROR "the installed host printed another run than the built host:\n${out}")
endif()

file(REAL_PATH "${PREFIX}" prefix_real)
file(REAL_PATH "${BUILD}" build_real)
string(REGEX MATCHALL "calling init: [^\n]*" inits "${err}")
set(module_loaded OFF)
foreach(line IN LISTS inits)
    string(REPLACE "calling init: " "" path "${line}")
    file(REAL_PATH "${path}" path)
    if(path MATCHES "/${MODULE}$")
        if(NOT path STREQUAL "${prefix_real}/${LIBDIR}/${MODULE}")
            message(FATAL_ERROR "the installed host loaded the module from ${path}")
        endif()
        set(module_loaded ON)
    endif()
    string(FIND "${path}" "${build_real}/" in_build)
    string(FIND "${path}" "${prefix_real}/" in_prefix)
    if(in_build EQUAL 0 AND NOT in_prefix EQUAL 0)
        message(FATAL_ERROR "the installed host loaded ${path} from the build tree")
    endif()
endforeach()
if(NOT module_loaded)
    message(FATAL_ERROR "the loader never named the module:\n${err}")
endif()
message(STATUS "the installed host runs the installed module")
