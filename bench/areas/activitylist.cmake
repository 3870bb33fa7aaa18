# SPDX-License-Identifier: GPL-2.0-or-later
# The tray's activity list with 10,000 rows: adding them and reading every role twice.
if(TARGET vantora_testgui AND TARGET vantora_testnet)
    vantora_add_bench(activitylist WIDGET_MAIN SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/activitylist.cpp
        LIBS vantora_testgui vantora_testnet vantora_testcommon)
endif()
