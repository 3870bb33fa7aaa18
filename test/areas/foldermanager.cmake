# SPDX-License-Identifier: GPL-2.0-or-later
# The folder manager's scheduling, path checks and overall status; the process-runner seam.
if(TARGET vantora_testgui)
    foreach(t testprocessrunner testfolderpaths testfolderstatus)
        vantora_add_test(${t} LABELS folder LIBS vantora_testgui)
    endforeach()
    if(TARGET vantora_testserver)
        vantora_add_test(testfolderscheduling LABELS folder LIBS vantora_testgui vantora_testnet)
        vantora_add_test(testfolderloading LABELS folder LIBS vantora_testgui vantora_testnet)
        add_dependencies(testfolderloading testvfs_suffix)
        target_compile_definitions(testfolderloading PRIVATE testvfs_suffix_FILE="$<TARGET_FILE:testvfs_suffix>")
    endif()
endif()
