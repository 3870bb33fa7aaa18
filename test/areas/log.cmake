# SPDX-License-Identifier: GPL-2.0-or-later
# Child process for the checks that need a fresh process: read-once switches, the first
# rotation of a process and fatal messages.
add_executable(logtesthelper logtesthelper.cpp)
target_link_libraries(logtesthelper PRIVATE Vantorasync Qt5::Core)

vantora_add_test(testenvvars LABELS log)
vantora_add_test(testlogger LABELS log LIBS Vantorasync)
vantora_add_test(testdesktopintegration LABELS log)
foreach(t testenvvars testlogger)
    target_compile_definitions(${t} PRIVATE LOG_TEST_HELPER="$<TARGET_FILE:logtesthelper>")
    add_dependencies(${t} logtesthelper)
endforeach()
