# SPDX-License-Identifier: GPL-2.0-or-later
vantora_add_bench(propagation QT_MAIN SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/propagation.cpp LIBS Vantorasync Qt5::Core)
