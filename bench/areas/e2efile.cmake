# SPDX-License-Identifier: GPL-2.0-or-later
vantora_add_bench(e2efile SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/e2efile.cpp LIBS Vantorasync Qt5::Core)
target_compile_definitions(e2efile PRIVATE VANTORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tmp)
