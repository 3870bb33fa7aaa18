# SPDX-License-Identifier: GPL-2.0-or-later
# The program's sharing requests against the test server's sharing API.
if(TARGET Vantora_gui AND TARGET vantora_testnet)
    vantora_add_test(testocsjob LABELS sharing LIBS Vantora_gui vantora_testnet)
    vantora_add_test(testocssharejob LABELS sharing LIBS Vantora_gui vantora_testnet)
endif()
if(TARGET vantora_testgui AND TARGET vantora_testserver)
    vantora_add_test(testshareemodel LABELS sharing QML LIBS vantora_testgui vantora_testnet)
    vantora_add_test(testsharemanager LABELS sharing LIBS vantora_testgui vantora_testnet)
endif()
if(TARGET vantora_testgui AND TARGET vantora_testserver)
    vantora_add_test(testsharemodel LABELS sharing QML LIBS vantora_testgui vantora_testnet)
endif()
