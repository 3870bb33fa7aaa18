# SPDX-License-Identifier: GPL-2.0-or-later
# Every window on small screens and at a large font.
if(TARGET vantora_testgui AND TARGET vantora_testserver)
    vantora_add_test(testscreenfit LABELS windows QML LIBS vantora_testgui vantora_testnet vantora_testserver)
    set_tests_properties(testscreenfit PROPERTIES ENVIRONMENT QT_QUICK_BACKEND=software)
endif()
