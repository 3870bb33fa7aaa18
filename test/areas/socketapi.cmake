# SPDX-License-Identifier: GPL-2.0-or-later
# The file-manager socket: server, line protocol, status answers and pushes, JSON requests.
if(TARGET vantora_testgui)
    vantora_add_test(testsocketapi LABELS socketapi LIBS vantora_testgui)
endif()
