# SPDX-License-Identifier: GPL-2.0-or-later
# Setting up an account from the command line, and the demo behind scripts/run.
if(TARGET Vantora_gui AND TARGET Vantora)
    vantora_add_test(testaccountsetup LABELS setup LIBS vantora_testgui vantora_testserver KEYCHAIN)
    target_compile_definitions(testaccountsetup PRIVATE VANTORA_PROGRAM="$<TARGET_FILE:Vantora>")
    add_dependencies(testaccountsetup Vantora)
    if(TARGET Vantorasync_vfs_suffix)
        add_dependencies(testaccountsetup Vantorasync_vfs_suffix)
    endif()
endif()

# scripts/demo against this build, headless, in the test's private home.
if(TARGET Vantora AND TARGET vantora-testserver)
    vantora_add_test(testdemo LABELS setup e2e LIBS Qt5::Network KEYCHAIN TIMEOUT 600)
    add_dependencies(testdemo Vantora vantora-testserver)
endif()

if(TARGET vantora_testgui AND TARGET vantora_testserver)
    vantora_add_test(testremotewipe LABELS setup LIBS vantora_testgui vantora_testnet)
endif()

if(TARGET vantora_testgui)
    vantora_add_test(testshowinfilemanager LABELS setup LIBS vantora_testgui)
endif()

if(TARGET vantora_testgui)
    vantora_add_test(testproxyauthhandler LABELS setup LIBS vantora_testgui)
endif()
