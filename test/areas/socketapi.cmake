# SPDX-License-Identifier: GPL-2.0-or-later
# The file-manager socket: server, line protocol, status answers and pushes, JSON requests,
# the commands and the context menu; folders synced from the in-process test server.
if(TARGET vantora_testgui AND TARGET vantora_testserver)
    vantora_add_test(testsocketapi LABELS socketapi LIBS vantora_testgui vantora_testnet)
    # The pin entries and commands need the suffix plug-in beside the tests.
    vantora_add_test(testsocketapimenu LABELS socketapi LIBS vantora_testgui vantora_testnet)
    add_dependencies(testsocketapimenu Vantorasync_vfs_suffix)
    vantora_add_test(testsocketapicommands LABELS socketapi LIBS vantora_testgui vantora_testnet)
    add_dependencies(testsocketapicommands Vantorasync_vfs_suffix)
endif()
