# SPDX-License-Identifier: GPL-2.0-or-later
# Whole sync runs against the in-process test server, through the test suite's sync fixture.
if(TARGET vantora_testnet)
    vantora_add_bench(sync QT_MAIN SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sync.cpp LIBS vantora_testcommon vantora_testnet)
endif()
