# SPDX-License-Identifier: GPL-2.0-or-later
# Two-way sync end to end against the test server, and surviving faults on the way.
if(TARGET vantora_testserver)
    vantora_add_test(testsyncscenarios LABELS scenarios LIBS vantora_testnet TIMEOUT 240)
    add_dependencies(testsyncscenarios Vantorasync_vfs_suffix Vantorasync_vfs_xattr)
endif()
if(TARGET testsyncscenarios)
    # Rows name only the fields they need.
    target_compile_options(testsyncscenarios PRIVATE -Wno-missing-field-initializers)
endif()
if(TARGET vantora_testserver)
    vantora_add_test(testfaultsurvival LABELS scenarios LIBS vantora_testnet TIMEOUT 240)
endif()
