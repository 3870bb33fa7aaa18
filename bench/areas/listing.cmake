# SPDX-License-Identifier: GPL-2.0-or-later
vantora_add_bench(listing SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/listing.cpp LIBS Vantorasync Qt5::Core)
