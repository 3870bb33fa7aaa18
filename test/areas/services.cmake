# SPDX-License-Identifier: GPL-2.0-or-later
vantora_add_test(testclientproxy LABELS services LIBS Vantorasync)

if(TARGET vantora_testnet)
    vantora_add_test(testpushnotifications LABELS services LIBS vantora_testnet Qt5::WebSockets)
    vantora_add_test(testaccountservices LABELS services LIBS vantora_testnet)
    vantora_add_test(testlockfilejob LABELS services LIBS vantora_testnet)
    vantora_add_test(testuserstatusconnector LABELS services LIBS vantora_testnet)
    vantora_add_test(testocsprofileconnector LABELS services LIBS vantora_testnet Qt5::Svg)
endif()
