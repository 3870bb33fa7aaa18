# SPDX-License-Identifier: GPL-2.0-or-later
vantora_add_bench(metadata QT_MAIN SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/metadata.cpp LIBS Vantorasync Qt5::Core)
