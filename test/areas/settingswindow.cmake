# SPDX-License-Identifier: GPL-2.0-or-later
# The settings window: its toolbar of account, General and Network buttons and the account page.
if(TARGET vantora_testgui AND TARGET vantora_testserver)
    vantora_add_test(testsettingsdialog LABELS settingswindow LIBS vantora_testgui vantora_testserver)
    vantora_add_test(testsslbutton LABELS settingswindow LIBS vantora_testgui vantora_testserver)
    vantora_add_test(testaccountsettings LABELS settingswindow LIBS vantora_testgui vantora_testnet)
    # The real suffix plug-in: pin states and placeholders matter here.
    add_dependencies(testaccountsettings Vantorasync_vfs_suffix)
    target_compile_definitions(testaccountsettings PRIVATE vfs_suffix_FILE="$<TARGET_FILE:Vantorasync_vfs_suffix>")
    vantora_add_test(testfoldercreationdialog LABELS settingswindow LIBS vantora_testgui)
endif()
