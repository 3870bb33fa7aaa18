# SPDX-License-Identifier: GPL-2.0-or-later
# The dialogs that settle one file: conflicts, case clashes and names the system refused.
if(TARGET vantora_testgui)
    vantora_add_test(testconflictsolver LABELS dialogs LIBS vantora_testgui)
    vantora_add_test(testconflictdialog LABELS dialogs LIBS vantora_testgui)
endif()
if(TARGET vantora_testgui AND TARGET vantora_testserver)
    vantora_add_test(testinvalidfilenamedialog LABELS dialogs LIBS vantora_testgui vantora_testnet)
    vantora_add_test(testcaseclashfilenamedialog LABELS dialogs LIBS vantora_testgui vantora_testnet)
endif()
