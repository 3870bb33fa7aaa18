# SPDX-License-Identifier: GPL-2.0-or-later
# Interactive logins of the program and the widget utilities they use.
if(TARGET vantora_testgui)
    vantora_add_test(testguiutility LABELS login LIBS vantora_testgui)
endif()
if(TARGET vantora_testgui AND TARGET vantora_testserver)
    foreach(t testoauth testflow2auth testhttpcredentialsgui testcredentialsorigin testsecretrequestorigin)
        vantora_add_test(${t} LABELS login LIBS vantora_testgui vantora_testnet)
    endforeach()
endif()
if(TARGET vantora_testgui AND TARGET vantora_testserver)
    vantora_add_test(testwebflowcredentialsdialog LABELS login LIBS vantora_testgui vantora_testnet)
endif()
