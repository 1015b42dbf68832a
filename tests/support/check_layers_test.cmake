# The layer check finds what it is for: a tree with one violation of each rule, written under
# WORK, must fail the check with each one named, and the same tree without them must pass.
if(NOT CHECK OR NOT WORK)
    message(FATAL_ERROR "check_layers_test.cmake: set CHECK and WORK")
endif()
file(REMOVE_RECURSE "${WORK}")

function(plant file text)
    file(WRITE "${WORK}/${file}" "${text}\n")
endfunction()
plant(watchersorn/frame/base.h "#include \"frame/pelk_common.h\"\n#include \"sorni/sorni.h\"")
plant(watchersorn/parts/pnp/pnp.cpp "#include \"hub/printerstatus.h\"\n#include \"frame/base.h\"")
plant(watchersorn/module/sorn.cpp "#include \"module/part_list.h\"")
plant(tests/module/module/table_test.cpp "#include \"module/part_list.h\"")
plant(watchersorn/module/catalogue/catalogue.h "#include <vector>")
plant(watchersorn/module/catalogue/generate.cpp "#include \"parts/pnp/sorn_pnp.h\"")
plant(host/report.h "#include \"catalogue.h\"\n#include \"iprinterstatus.h\"\n#include \"sorni/engine.h\"")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "A tree that keeps the rules failed the check:\n${out}")
endif()

plant(watchersorn/frame/part_base.cpp "#include \"parts/pnp/sorn_pnp.h\"")
plant(watchersorn/frame/holder.h "#include \"hub/printerstatus.h\"")
plant(watchersorn/controller/iclient.h "#include \"frame/pelk_common.h\"")
plant(watchersorn/parts/service/service.cpp "#include \"module/sorn.h\"")
plant(watchersorn/hub/hub.cpp "#include \"module/sornmodule.h\"")
plant(fileutils/src/files.cpp "#include \"frame/pelk_common.h\"")
plant(platform/ao/src/ao.cpp "#include \"parts/logs/logclient.h\"")
plant(host/main.cpp "#include \"part_list.h\"")
plant(watchersorn/parts/logs/logs.cpp "#include \"sorni/engine.h\"")
plant(fileutils/src/copy.cpp "#include \"kel/testing.h\"")
plant(tests/module/parts/pnp/pnp_test.cpp "#include \"module/part_list.h\"")
plant(host/report.cpp "#include \"frame/enginesetting.h\"")
plant(host/scenario.cpp "#include \"base.h\"")
plant(host/clients.h "#include \"module/catalogue/catalogue.h\"")
plant(watchersorn/module/catalogue/catalogue.h "#include \"frame/pelk_common.h\"")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(result EQUAL 0)
    message(FATAL_ERROR "The check passed a tree that breaks every rule:\n${out}")
endif()
foreach(file watchersorn/frame/part_base.cpp watchersorn/frame/holder.h
        watchersorn/controller/iclient.h watchersorn/parts/service/service.cpp
        watchersorn/hub/hub.cpp fileutils/src/files.cpp platform/ao/src/ao.cpp host/main.cpp
        watchersorn/parts/logs/logs.cpp fileutils/src/copy.cpp
        tests/module/parts/pnp/pnp_test.cpp host/report.cpp host/scenario.cpp host/clients.h
        watchersorn/module/catalogue/catalogue.h)
    string(FIND "${out}" "  ${file}: " at)
    if(at EQUAL -1)
        message(FATAL_ERROR "The check did not name ${file}:\n${out}")
    endif()
endforeach()
foreach(file watchersorn/frame/base.h watchersorn/module/sorn.cpp
        tests/module/module/table_test.cpp watchersorn/parts/pnp/pnp.cpp host/report.h
        watchersorn/module/catalogue/generate.cpp)
    string(FIND "${out}" "  ${file}: " at)
    if(NOT at EQUAL -1)
        message(FATAL_ERROR "The check named ${file}, which keeps the rules:\n${out}")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
