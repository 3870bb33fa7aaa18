# SPDX-License-Identifier: GPL-2.0-or-later
if(TARGET Vantora_gui)
    vantora_add_bench(folderwatcher QT_MAIN SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/folderwatcher.cpp LIBS Vantora_gui)
endif()
