# SPDX-License-Identifier: GPL-2.0-or-later
# Needs the in-process test server, which comes with the tests.
if(TARGET vantora_testnet)
    vantora_add_bench(bulkupload QT_MAIN SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bulkupload.cpp LIBS vantora_testnet Qt5::Core)
endif()
