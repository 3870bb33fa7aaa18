# SPDX-License-Identifier: GPL-2.0-or-later
# Looking for programs that write the files a free-up replaces: per file against once for all.
vantora_add_bench(openfiles SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/openfiles.cpp LIBS Vantora_fswalk Qt5::Core)
