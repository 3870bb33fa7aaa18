# SPDX-License-Identifier: GPL-2.0-or-later
# The account setup wizard, its driver and the untrusted-certificate dialog.
if(TARGET vantora_testgui AND TARGET vantora_testserver)
    vantora_add_test(testsslerrordialog LABELS wizard LIBS vantora_testgui vantora_testserver)
endif()
