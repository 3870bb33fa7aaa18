# SPDX-License-Identifier: GPL-2.0-or-later
# The account page's folder list with a large listing, a busy progress report and a long
# expanded tree; widgets, so it runs in the widget main.
if(TARGET vantora_testgui AND TARGET vantora_testnet)
    vantora_add_bench(folderstatusmodel WIDGET_MAIN SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/folderstatusmodel.cpp
        LIBS vantora_testgui vantora_testnet vantora_testcommon)
endif()
