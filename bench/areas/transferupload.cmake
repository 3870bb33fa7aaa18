# SPDX-License-Identifier: GPL-2.0-or-later
# Upload throughput with the new chunking, against the standalone test server in its own process
# so that the client's memory is measured alone.
if(TARGET vantora-testserver AND TARGET vantora_testnet)
    vantora_add_bench(transferupload QT_MAIN SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/transferupload.cpp LIBS vantora_testnet Qt5::Core Qt5::Network)
    add_dependencies(transferupload vantora-testserver)
    target_compile_definitions(transferupload PRIVATE VANTORA_TESTSERVER_BIN="$<TARGET_FILE:vantora-testserver>")
endif()
