# SPDX-License-Identifier: GPL-2.0-or-later
# Account connectivity of the program, against the in-process test server; the checks and
# the account state run on the manual clock of the program's test fixtures.
if(TARGET Vantora_gui AND TARGET vantora_testserver)
    vantora_add_test(testnotificationconfirmjob LABELS account LIBS Vantora_gui vantora_testnet)
endif()
if(TARGET vantora_testgui AND TARGET vantora_testserver)
    foreach(t testconnectionvalidator testaccountstate testuserinfo testwebflowcredentials testaccountmanager)
        vantora_add_test(${t} LABELS account LIBS vantora_testgui vantora_testnet)
    endforeach()
    # The same credentials against the desktop keychain (gnome-keyring on a private bus).
    vantora_add_test(testwebflowkeychain LABELS account LIBS vantora_testgui KEYCHAIN)
endif()
