# SPDX-License-Identifier: GPL-2.0-or-later
# The setup wizards and the dialogs they open, under the offscreen platform.
# One block per part of the wizard, so that work on one part does not touch the others.
if(TARGET vantora_testgui AND TARGET vantora_testserver)
    # Selective-sync tree and dialog; advanced setup page.
    vantora_add_test(testselectivesync LABELS wizard LIBS vantora_testgui vantora_testnet)
endif()

if(TARGET vantora_testgui)
    # Page helpers, spinner, welcome page and basic credentials page.
    vantora_add_test(testwizardpages LABELS wizard LIBS vantora_testgui)
    vantora_add_test(testprogressindicator LABELS wizard LIBS vantora_testgui)
endif()

if(TARGET vantora_testgui AND TARGET vantora_testserver)
    # Untrusted-certificate dialog and handler; the driver's account creation.
    vantora_add_test(testsslerrordialog LABELS wizard LIBS vantora_testgui vantora_testserver)
endif()

if(TARGET vantora_testgui AND TARGET vantora_testserver)
    # Setup driver (server discovery), window, server page and connection-method dialog.
    vantora_add_test(testsetupwizard LABELS wizard LIBS vantora_testgui vantora_testserver)
endif()
