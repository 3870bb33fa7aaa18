# SPDX-License-Identifier: GPL-2.0-or-later
vantora_add_bench(journal QT_MAIN SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/journal.cpp LIBS Vantora_fswalk Qt5::Core)
