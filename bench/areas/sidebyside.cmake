# SPDX-License-Identifier: GPL-2.0-or-later
# The project's first sync beside `rclone copy`, both against the standalone test server in its
# own process (scripts/bench sidebyside).
if(TARGET vantora-testserver AND TARGET vantora_testnet)
    vantora_add_bench(sidebyside SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sidebyside.cpp LIBS vantora_testnet Qt5::Core Qt5::Network)
    add_dependencies(sidebyside vantora-testserver)
    target_compile_definitions(sidebyside PRIVATE VANTORA_TESTSERVER_BIN="$<TARGET_FILE:vantora-testserver>")
endif()
