# SPDX-License-Identifier: GPL-2.0-or-later
vantora_add_bench(readdir SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/readdir.cpp LIBS Vantora_fswalk)
