# SPDX-License-Identifier: GPL-2.0-or-later
# The project's test server itself.
vantora_add_test(testhttpparser LABELS testserver LIBS vantora_testserver)
vantora_add_test(testtestserver LABELS testserver LIBS vantora_testserver Qt5::Network)
vantora_add_test(testtestserverspeed LABELS testserver LIBS vantora_testserver Qt5::Network)
vantora_add_test(testdatafolderstore LABELS testserver LIBS vantora_testserver Qt5::Network)
# testtestserver and testdatafolderstore also drive the standalone program.
add_dependencies(testtestserver vantora-testserver)
add_dependencies(testdatafolderstore vantora-testserver)
# Throughput is measured, so it must not share the machine with the rest of the suite.
set_tests_properties(testtestserverspeed PROPERTIES RUN_SERIAL TRUE)
# Sanitized code is several times slower: its figures say nothing about the server.
if(VANTORA_SANITIZE)
    target_compile_definitions(testtestserverspeed PRIVATE VANTORA_SANITIZED_BUILD)
endif()
