# SPDX-License-Identifier: GPL-2.0-or-later
# The program: start-up, single instance, command line.
if(TARGET Vantora_gui AND TARGET Vantora)
    vantora_add_test(testsingleinstance LABELS app LIBS vantora_testgui)
    vantora_add_test(testcommandline LABELS app LIBS vantora_testgui)
    vantora_add_test(testapplication LABELS app LIBS vantora_testgui)
    vantora_add_test(testapplicationrestore LABELS app LIBS vantora_testgui)
    foreach(t testsingleinstance testcommandline)
        target_compile_definitions(${t} PRIVATE VANTORA_PROGRAM="$<TARGET_FILE:Vantora>")
        add_dependencies(${t} Vantora)
    endforeach()

    # A message catalogue for the translation test.
    set(app_catalogue ${CMAKE_CURRENT_BINARY_DIR}/client_zh_CN.qm)
    add_custom_command(OUTPUT ${app_catalogue}
        COMMAND lrelease -silent ${CMAKE_CURRENT_SOURCE_DIR}/data/app/client_zh_CN.ts -qm ${app_catalogue}
        DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/data/app/client_zh_CN.ts)
    add_custom_target(testapplication_catalogue DEPENDS ${app_catalogue})
    add_dependencies(testapplication testapplication_catalogue)
    target_compile_definitions(testapplication PRIVATE TEST_CATALOGUE="${app_catalogue}")
endif()
# The application's paths that need a display, on the offscreen platform playing a desktop.
if(TARGET Vantora_gui)
    vantora_add_test(testapplicationdesktop LABELS app QML LIBS vantora_testgui)
endif()
