# Warnings of the project's own targets. Every target the project builds calls
# watcher_warnings(target): all warnings on, and errors when WATCHER_WERROR is on (the default).
# Options are per target, never global, so that nothing outside the project (the sanitizer
# runtimes, the packages found) is compiled with them.
#
#   watcher_warnings(target)
#
# An unused parameter is a warning like any other. Where an interface needs unused parameters
# (the empty defaults of IPrinterStatusClient), its header turns that one warning off around
# itself; no target does.
#
# watcher_check_warnings() (called once, at the end of the top-level list) stops the configure
# step when a target that compiles code did not call watcher_warnings.
option(WATCHER_WERROR "Treat warnings as errors on the project's own targets" ON)

function(watcher_warnings target)
    if(ARGC GREATER 1)
        message(FATAL_ERROR "watcher_warnings(${target}): unknown arguments ${ARGN}")
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        message(FATAL_ERROR "watcher_warnings(${target}): an interface library compiles nothing")
    endif()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    if(WATCHER_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    # g++ warns that ThreadSanitizer does not see atomic_thread_fence, which Boost.Asio's
    # handlers use (inlined into the code that posts to an io_context: the benchmark). Nothing
    # of the project's own can change that.
    if(WATCHER_SANITIZE STREQUAL "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-tsan)
    endif()
    set_property(TARGET ${target} PROPERTY WATCHER_WARNINGS ON)
endfunction()

function(watcher_check_warnings_in directory)
    get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            get_target_property(done ${target} WATCHER_WARNINGS)
            if(NOT done)
                message(FATAL_ERROR "Target ${target} (${directory}) does not call watcher_warnings")
            endif()
        endif()
    endforeach()
    get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        watcher_check_warnings_in("${subdirectory}")
    endforeach()
endfunction()

function(watcher_check_warnings)
    watcher_check_warnings_in("${PROJECT_SOURCE_DIR}")
endfunction()
