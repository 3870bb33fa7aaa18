# SPDX-License-Identifier: GPL-2.0-or-later
# The selective-sync tree with a large folder; widgets, so it runs in the widget main.
if(TARGET Vantora_gui AND TARGET vantora_testnet)
    vantora_add_bench(selectivesynctree WIDGET_MAIN SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/selectivesynctree.cpp
        LIBS Vantora_gui vantora_testnet vantora_testcommon)
endif()
