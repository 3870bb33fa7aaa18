# SPDX-License-Identifier: GPL-2.0-or-later
vantora_add_bench(journal SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/journal.cpp LIBS Vantora_fswalk Qt5::Core)
