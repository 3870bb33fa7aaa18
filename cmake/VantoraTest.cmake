# SPDX-License-Identifier: GPL-2.0-or-later
# vantora_add_test(<name> LABELS <area>... SOURCES <files>... [LIBS <targets>...] [KEYCHAIN|BUS|XVFB] [QML] [TIMEOUT <s>])
#
# One QtTest executable, registered with CTest and run through test/testenv.sh, which gives
# every run a private HOME, XDG folders and TMPDIR. KEYCHAIN runs it under its own session bus
# with an unlocked gnome-keyring; BUS gives it a private session bus only;
# XVFB runs it on a private X server. QML marks a test that shows QML scenes: under the
# sanitizers its allocations are unwound fully, so that leaks Qt Quick keeps at exit are told
# from the program's own.
function(vantora_add_test name)
    cmake_parse_arguments(T "KEYCHAIN;BUS;XVFB;QML" "TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
    if(NOT T_SOURCES)
        set(T_SOURCES ${name}.cpp)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt5::Test vantora_testcommon ${T_LIBS})
    set(envmode plain)
    if(T_KEYCHAIN)
        set(envmode keychain)
    elseif(T_BUS)
        set(envmode bus)
    elseif(T_XVFB)
        set(envmode xvfb)
    endif()
    if(T_QML)
        set(envmode ${envmode}-qml)
    endif()
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/test/testenv.sh ${envmode} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()
