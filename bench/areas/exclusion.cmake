# SPDX-License-Identifier: GPL-2.0-or-later
vantora_add_bench(exclusion SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/exclusion.cpp LIBS Vantora_fswalk Qt5::Core)
target_compile_definitions(exclusion PRIVATE VANTORA_DEFAULT_EXCLUDE_LIST="${CMAKE_SOURCE_DIR}/src/sync-exclude.lst")
