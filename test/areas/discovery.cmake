# SPDX-License-Identifier: GPL-2.0-or-later
# Discovery runs against the in-process test server with a real journal and local tree.
if(TARGET Vantorasync AND TARGET vantora_testserver)
    vantora_add_test(testdiscovery LABELS discovery
        SOURCES testdiscovery.cpp discoveryharness.cpp
                ${CMAKE_CURRENT_LIST_DIR}/../common/net/netfixture.cpp
                ${CMAKE_CURRENT_LIST_DIR}/../common/net/testcredentials.cpp
        LIBS Vantorasync vantora_testserver)
    target_include_directories(testdiscovery PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../common/net)

    vantora_add_test(testprocessdirectoryjob LABELS discovery
        SOURCES testprocessdirectoryjob.cpp discoveryharness.cpp
                ${CMAKE_CURRENT_LIST_DIR}/../common/net/netfixture.cpp
                ${CMAKE_CURRENT_LIST_DIR}/../common/net/testcredentials.cpp
        LIBS Vantorasync vantora_testserver)
    target_include_directories(testprocessdirectoryjob PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../common/net)
endif()
