# Checks that includes run one way through the module's layers (cmake -DROOT=<tree> -P ...).
# ROOT is a project tree; the rules, each a folder and the includes its files may not name:
#   - watchersorn/frame/ (the part base and the protocol helpers) includes no part, hub or module
#     file: the frame knows no part;
#   - watchersorn/controller/ (the controller-facing interfaces) includes nothing of the module;
#   - watchersorn/parts/ and watchersorn/hub/ include nothing of module/ (parts reach each other
#     and the hubs through the container, never through the composition root);
#   - fileutils/, sorn/, interfaces/, modkits/ and platform/ include nothing of the module;
#   - the module and the code compiled into it include no test control of a platform layer
#     (<layer>/testing.h, the simulated engine's sorni/engine.h and sorni/message.h, testkit/);
#   - nothing outside watchersorn/module/ and its tests (tests/module/module/) includes the part
#     table module/part_list.h;
#   - host/ (the host program) includes nothing of the module but its catalogue of names
#     (catalogue.h) and the controller interfaces: no path below frame/, parts/, hub/ or module/
#     and no header of those folders by its bare name; the catalogue header itself includes
#     nothing of the module either.
# Every violation is printed as file:line; any violation fails.
if(NOT ROOT)
    message(FATAL_ERROR "check_layers.cmake: set ROOT to the project tree")
endif()

set(violations "")

# check_files(<files> <regex of forbidden include paths> <why>)
function(check_files files forbidden why)
    foreach(file IN LISTS files)
        file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" path "${line}")
            if(path MATCHES "${forbidden}")
                file(RELATIVE_PATH name "${ROOT}" "${file}")
                string(APPEND violations "  ${name}: #include \"${path}\" (${why})\n")
            endif()
        endforeach()
    endforeach()
    set(violations "${violations}" PARENT_SCOPE)
endfunction()

# check(<folder> <regex of forbidden include paths> <why>)
function(check folder forbidden why)
    file(GLOB_RECURSE files LIST_DIRECTORIES false "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
    check_files("${files}" "${forbidden}" "${why}")
    set(violations "${violations}" PARENT_SCOPE)
endfunction()

set(module_paths "^(frame|parts|hub|module|controller)/")
check(watchersorn/frame "^(parts|hub|module)/" "the frame includes no part, hub or module file")
check(watchersorn/controller "${module_paths}" "the controller interfaces stand alone")
check(watchersorn/parts "^module/" "parts reach each other through the container")
check(watchersorn/hub "^module/" "the hubs reach parts through the container")
foreach(folder fileutils sorn interfaces modkits platform)
    check(${folder} "${module_paths}" "${folder}/ includes nothing of the module")
endforeach()
set(test_controls "^(testkit/|[a-z0-9_]+/testing\\.h$|sorni/(engine|message)\\.h$)")
foreach(folder watchersorn fileutils sorn interfaces modkits)
    check(${folder} "${test_controls}" "test controls stay out of the module")
endforeach()

# The host and the catalogue header: the module's headers by path or by bare name, the
# catalogue's own header excepted.
file(GLOB_RECURSE module_headers LIST_DIRECTORIES false "${ROOT}/watchersorn/frame/*.h"
    "${ROOT}/watchersorn/parts/*.h" "${ROOT}/watchersorn/hub/*.h" "${ROOT}/watchersorn/module/*.h")
set(bare_names "")
foreach(header IN LISTS module_headers)
    get_filename_component(name "${header}" NAME)
    if(NOT header STREQUAL "${ROOT}/watchersorn/module/catalogue/catalogue.h")
        string(REGEX REPLACE "([.+])" "\\\\\\1" name "${name}")
        list(APPEND bare_names "${name}")
    endif()
endforeach()
list(REMOVE_DUPLICATES bare_names)
string(JOIN "|" bare_names ${bare_names})
set(outside_catalogue "^(frame|parts|hub|module)/")
if(bare_names)
    string(APPEND outside_catalogue "|^(${bare_names})$")
endif()
check(host "${outside_catalogue}" "the host sees the controller interfaces and the catalogue only")
if(EXISTS "${ROOT}/watchersorn/module/catalogue/catalogue.h")
    check_files("${ROOT}/watchersorn/module/catalogue/catalogue.h"
        "${outside_catalogue}|^controller/" "the catalogue header includes nothing of the module")
endif()

# The part table: only the composition root and its own tests name it.
set(sources "")
foreach(folder watchersorn fileutils sorn interfaces modkits platform host tests fuzz bench)
    file(GLOB_RECURSE found LIST_DIRECTORIES false "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
    list(APPEND sources ${found})
endforeach()
foreach(file IN LISTS sources)
    file(RELATIVE_PATH name "${ROOT}" "${file}")
    if(name MATCHES "^(watchersorn/module|tests/module/module)/")
        continue()
    endif()
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*/)?part_list\\.h\"")
    foreach(line IN LISTS includes)
        string(APPEND violations "  ${name}: ${line} (only module/ names every part)\n")
    endforeach()
endforeach()

if(violations)
    message(FATAL_ERROR "Includes that run against the module's layers:\n${violations}")
endif()
message(STATUS "Includes run one way through the module's layers")
