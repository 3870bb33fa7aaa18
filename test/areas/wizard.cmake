# SPDX-License-Identifier: GPL-2.0-or-later
# The setup wizards and the dialogs they open, under the offscreen platform.
# One block per part of the wizard, so that work on one part does not touch the others.
if(TARGET vantora_testgui AND TARGET vantora_testserver)
    # Selective-sync tree and dialog; advanced setup page.
    vantora_add_test(testselectivesync LABELS wizard LIBS vantora_testgui vantora_testnet)
endif()
if(TARGET vantora_testgui AND TARGET vantora_testserver AND TARGET testvfs_suffix)
    vantora_add_test(testadvancedsetuppage LABELS wizard LIBS vantora_testgui vantora_testnet)
    add_dependencies(testadvancedsetuppage testvfs_suffix)
    target_compile_definitions(testadvancedsetuppage PRIVATE testvfs_suffix_FILE="$<TARGET_FILE:testvfs_suffix>")
endif()

if(TARGET vantora_testgui)
    # Page helpers, spinner, welcome page and basic credentials page.
    vantora_add_test(testwizardpages LABELS wizard LIBS vantora_testgui)
    vantora_add_test(testprogressindicator LABELS wizard LIBS vantora_testgui)
    vantora_add_test(testwizardpagesbasic LABELS wizard LIBS vantora_testgui)
endif()

if(TARGET vantora_testgui AND TARGET vantora_testserver)
    # Untrusted-certificate dialog; the driver's credentials check and account creation.
    vantora_add_test(testsslerrordialog LABELS wizard LIBS vantora_testgui vantora_testserver)
    vantora_add_test(testsetupwizardaccount LABELS wizard LIBS vantora_testgui vantora_testnet vantora_testserver)
    # The whole road of a new user, under the real keychain.
    vantora_add_test(testwizardroad LABELS wizard KEYCHAIN LIBS vantora_testgui vantora_testserver)
endif()

if(TARGET vantora_testgui AND TARGET vantora_testserver)
    # Setup driver (server discovery), window, server page and connection-method dialog.
    vantora_add_test(testsetupwizard LABELS wizard LIBS vantora_testgui vantora_testserver)
endif()

if(TARGET vantora_testgui AND TARGET vantora_testserver)
    # Browser logins: login flow v2, OAuth2 and the embedded web login (the engine itself: webengine).
    vantora_add_test(testflow2authwidget LABELS wizard login LIBS vantora_testgui vantora_testnet)
    vantora_add_test(testwebloginhandover LABELS wizard login LIBS vantora_testgui)
    vantora_add_test(testbrowserloginpages LABELS wizard login LIBS vantora_testgui vantora_testnet)
    vantora_add_test(testwebview LABELS webengine login LIBS vantora_testgui vantora_testnet)
endif()

if(TARGET vantora_testgui AND TARGET vantora_testserver AND TARGET testvfs_suffix)
    # Add-folder wizard: local folder, remote folder, what to sync.
    vantora_add_test(testfolderwizard LABELS wizard LIBS vantora_testgui vantora_testnet)
    add_dependencies(testfolderwizard testvfs_suffix)
    target_compile_definitions(testfolderwizard PRIVATE testvfs_suffix_FILE="$<TARGET_FILE:testvfs_suffix>")
endif()
if(TARGET testsetupwizardaccount AND TARGET Vantorasync_vfs_suffix)
    # The virtual-files end of the setup road loads the suffix plug-in from beside the test.
    add_dependencies(testsetupwizardaccount Vantorasync_vfs_suffix)
endif()
