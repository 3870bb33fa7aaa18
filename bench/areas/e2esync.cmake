# SPDX-License-Identifier: GPL-2.0-or-later
# Sync runs through an end-to-end encrypted folder against the in-process test server.
if(TARGET vantora_testnet)
    vantora_add_bench(e2esync QT_MAIN SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/e2esync.cpp LIBS vantora_testcommon vantora_testnet)
endif()
