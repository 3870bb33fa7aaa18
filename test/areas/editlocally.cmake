# SPDX-License-Identifier: GPL-2.0-or-later
# Edit-locally links: the token check, the folder search, the single-file sync, locking and
# opening, against the in-process test server; lock notifications on a private session bus.
if(TARGET vantora_testgui AND TARGET vantora_testserver)
    vantora_add_test(testeditlocally LABELS editlocally BUS QML LIBS vantora_testgui vantora_testnet)
    set_tests_properties(testeditlocally PROPERTIES ENVIRONMENT QT_QUICK_BACKEND=software)
endif()
