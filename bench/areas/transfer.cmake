# SPDX-License-Identifier: GPL-2.0-or-later
# Downloads against the in-process test server.
if(TARGET vantora_testnet)
    vantora_add_bench(transfer QT_MAIN SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/transfer.cpp LIBS vantora_testnet)
endif()
