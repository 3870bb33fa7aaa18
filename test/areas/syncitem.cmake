# SPDX-License-Identifier: GPL-2.0-or-later
# Child process for the option checks that read the environment or the once-read
# case-preservation switch.
add_executable(syncoptionshelper syncoptionshelper.cpp)
target_link_libraries(syncoptionshelper PRIVATE Vantorasync Qt5::Core)

vantora_add_test(testsyncfileitem LABELS syncitem LIBS Vantorasync)
vantora_add_test(testsyncoptions LABELS syncitem LIBS Vantorasync)
vantora_add_test(testsyncresult LABELS syncitem LIBS Vantorasync)
vantora_add_test(testprogressinfo LABELS syncitem LIBS Vantorasync)
vantora_add_test(testprogressdispatcher LABELS syncitem LIBS Vantorasync)
target_compile_definitions(testsyncoptions PRIVATE SYNC_OPTIONS_HELPER="$<TARGET_FILE:syncoptionshelper>")
add_dependencies(testsyncoptions syncoptionshelper)
