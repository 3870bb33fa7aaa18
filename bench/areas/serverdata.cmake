# SPDX-License-Identifier: GPL-2.0-or-later
# Start and stop of the standalone test server over a large data folder (scripts/bench serverdata).
if(TARGET vantora-testserver)
    vantora_add_bench(serverdata QT_MAIN SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/serverdata.cpp LIBS vantora_testserver)
    add_dependencies(serverdata vantora-testserver)
    target_compile_definitions(serverdata PRIVATE VANTORA_TESTSERVER_BIN="$<TARGET_FILE:vantora-testserver>")
endif()
