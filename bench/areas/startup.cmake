# SPDX-License-Identifier: GPL-2.0-or-later
# The program's start-up with many accounts and folders, beside the library's own runs over the
# same folders, against the standalone test server (scripts/bench startup).
if(TARGET Vantora AND TARGET vantora-testserver AND TARGET vantora_testnet AND TARGET vantora_testcommon)
    vantora_add_bench(startup SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/startup.cpp LIBS vantora_testcommon vantora_testnet Qt5::Core Qt5::Network)
    add_dependencies(startup Vantora vantora-testserver)
    target_compile_definitions(startup PRIVATE
        VANTORA_PROGRAM="$<TARGET_FILE:Vantora>"
        VANTORA_TESTSERVER_BIN="$<TARGET_FILE:vantora-testserver>"
        VANTORA_TESTENV="${CMAKE_SOURCE_DIR}/test/testenv.sh")
endif()
