# SPDX-License-Identifier: GPL-2.0-or-later
vantora_add_test(testcapabilities LABELS network LIBS Vantorasync)
vantora_add_test(testcookiejar LABELS network LIBS Vantorasync)
vantora_add_test(testaccount LABELS network LIBS Vantorasync)

# Network tests run against the in-process test server; the fixture builds accounts for it.
if(TARGET vantora_testserver)
    add_library(vantora_testnet STATIC
        ${CMAKE_CURRENT_LIST_DIR}/../common/net/netfixture.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../common/net/testcredentials.cpp)
    target_include_directories(vantora_testnet PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../common/net)
    target_link_libraries(vantora_testnet PUBLIC Vantorasync vantora_testserver Qt5::Test)

    vantora_add_test(testnetworkjob LABELS network LIBS vantora_testnet)
    vantora_add_test(testaccessmanager LABELS network LIBS vantora_testnet)
    vantora_add_test(testhttplogger LABELS network LIBS vantora_testnet)
    vantora_add_test(testdeletejob LABELS network LIBS vantora_testnet)
    vantora_add_test(testaccountnetwork LABELS network LIBS vantora_testnet)
    vantora_add_test(testtransfermanagers LABELS network LIBS vantora_testnet)
    vantora_add_test(teststalledrequestguard LABELS network LIBS vantora_testnet)
endif()
