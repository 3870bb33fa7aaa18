# SPDX-License-Identifier: GPL-2.0-or-later
# Account connectivity of the program, against the in-process test server.
if(TARGET Vantora_gui AND TARGET vantora_testserver)
    foreach(t testconnectionvalidator testaccountstate testuserinfo testnotificationconfirmjob)
        vantora_add_test(${t} LABELS account LIBS Vantora_gui vantora_testnet)
    endforeach()
endif()
