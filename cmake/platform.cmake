# The shape every platform layer shares (platform/<layer>/):
#
#   zyn_platform_library(<layer> [STATIC] SOURCES file... [PUBLIC target...] [PRIVATE target...])
#
# makes the library zyn_<layer> (shared unless STATIC, so that the module, the host and the tests
# share one instance of its state) from the sources, with the layer's narrow public header folder
# include/ and the project's warnings, installed beside the module (cmake/install.cmake). When the layer has test controls (a testing/ folder), the
# library sees them privately and the interface target zyn_<layer>_testing offers them to tests.
function(zyn_platform_library layer)
    cmake_parse_arguments(PARSE_ARGV 1 arg "STATIC" "" "SOURCES;PUBLIC;PRIVATE")
    if(arg_UNPARSED_ARGUMENTS OR NOT arg_SOURCES)
        message(FATAL_ERROR "zyn_platform_library(${layer}): needs SOURCES, got ${ARGN}")
    endif()
    set(target zyn_${layer})
    if(arg_STATIC)
        add_library(${target} STATIC ${arg_SOURCES})
    else()
        add_library(${target} SHARED ${arg_SOURCES})
        install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    endif()
    target_include_directories(${target} PUBLIC include)
    target_link_libraries(${target} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
    watcher_warnings(${target})
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/testing")
        target_include_directories(${target} PRIVATE testing)
        add_library(${target}_testing INTERFACE)
        target_include_directories(${target}_testing INTERFACE testing)
        target_link_libraries(${target}_testing INTERFACE ${target})
    endif()
endfunction()
