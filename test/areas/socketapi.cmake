# SPDX-License-Identifier: GPL-2.0-or-later
# The file-manager socket: server, line protocol, status answers and pushes, JSON requests;
# folders synced from the in-process test server.
if(TARGET vantora_testgui AND TARGET vantora_testserver)
    vantora_add_test(testsocketapi LABELS socketapi LIBS vantora_testgui vantora_testnet)
endif()
