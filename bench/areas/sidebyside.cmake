# SPDX-License-Identifier: GPL-2.0-or-later
# The project's first sync beside `rclone copy`, both against the standalone test server in its
# own process (scripts/bench sidebyside); the library's runs and the program's own, end to end.
if(TARGET vantora-testserver AND TARGET vantora_testnet AND TARGET Vantora)
    vantora_add_bench(sidebyside SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sidebyside.cpp LIBS vantora_testnet Qt5::Core Qt5::Network)
    add_dependencies(sidebyside vantora-testserver Vantora)
    target_compile_definitions(sidebyside PRIVATE
        VANTORA_TESTSERVER_BIN="$<TARGET_FILE:vantora-testserver>"
        VANTORA_PROGRAM="$<TARGET_FILE:Vantora>"
        VANTORA_TESTENV="${CMAKE_SOURCE_DIR}/test/testenv.sh")
endif()
