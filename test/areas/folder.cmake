# SPDX-License-Identifier: GPL-2.0-or-later
# Sync folders and the folder manager, against the in-process test server on the manual clock.
if(TARGET vantora_testgui AND TARGET vantora_testserver)
    vantora_add_test(testfolder LABELS folder LIBS vantora_testgui vantora_testnet)
endif()
if(TARGET vantora_testgui AND TARGET vantora_testserver)
    vantora_add_test(testfolderman LABELS folder LIBS vantora_testgui vantora_testnet)
endif()
