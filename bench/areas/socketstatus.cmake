# SPDX-License-Identifier: GPL-2.0-or-later
# The file-manager socket's status answers; the folder needs the in-process test server.
if(TARGET Vantora_gui AND TARGET vantora_testnet)
    vantora_add_bench(socketstatus QT_MAIN SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/socketstatus.cpp
        LIBS Vantora_gui vantora_testnet vantora_testcommon)
endif()
