# SPDX-License-Identifier: GPL-2.0-or-later
# The settings not tied to an account and their tools: the General page with the debug archive
# and the legal notice, the Network page, the ignored-files editor and the log window.
if(TARGET vantora_testgui AND TARGET vantora_testserver)
    find_package(KF5Archive REQUIRED)
    vantora_add_test(testgeneralsettings LABELS settings LIBS vantora_testgui vantora_testserver KF5::Archive)
    vantora_add_test(testnetworksettings LABELS settings LIBS vantora_testgui vantora_testserver)
    vantora_add_test(testignorelisteditor LABELS settings LIBS vantora_testgui vantora_testserver)
    vantora_add_test(testlogbrowser LABELS settings LIBS vantora_testgui)
endif()
