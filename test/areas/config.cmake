# SPDX-License-Identifier: GPL-2.0-or-later
vantora_add_test(testkeychainjob LABELS config LIBS Vantorasync)
vantora_add_test(testconfigfile LABELS config LIBS Vantorasync)
vantora_add_test(testtheme LABELS config LIBS Vantorasync)

# A copy of the configuration test in a folder without the default exclusion list, for the
# case where no list is found anywhere.
set(nolist_dir ${CMAKE_BINARY_DIR}/test/nolist)
add_custom_command(TARGET testconfigfile POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${nolist_dir}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:testconfigfile> ${nolist_dir}/)
add_test(NAME testconfigfile_nolist
         COMMAND ${CMAKE_SOURCE_DIR}/test/testenv.sh plain ${nolist_dir}/$<TARGET_FILE_NAME:testconfigfile>
                 defaultExcludeListFallsBackToSystem)
set_tests_properties(testconfigfile_nolist PROPERTIES LABELS config TIMEOUT 60)
