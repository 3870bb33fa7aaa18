# SPDX-License-Identifier: GPL-2.0-or-later
vantora_add_bench(benchlogger SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/logger.cpp LIBS Vantorasync Qt5::Core)
