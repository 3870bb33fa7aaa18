# SPDX-License-Identifier: GPL-2.0-or-later
# The tray's dialogs: resolving sync conflicts, the user status with its emoji picker, and
# incoming call notifications.
if(TARGET vantora_testgui AND TARGET vantora_testserver)
    vantora_add_test(testsyncconflictsmodel LABELS traydialogs QML LIBS vantora_testgui vantora_testnet)
    vantora_add_test(testemojimodel LABELS traydialogs QML LIBS vantora_testgui)
    vantora_add_test(testcallstatechecker LABELS traydialogs QML LIBS vantora_testgui vantora_testnet)
    vantora_add_test(testuserstatusselectormodel LABELS traydialogs QML LIBS vantora_testgui vantora_testnet)
    set_tests_properties(testsyncconflictsmodel testemojimodel testcallstatechecker testuserstatusselectormodel
                         PROPERTIES ENVIRONMENT QT_QUICK_BACKEND=software)
endif()
