# SPDX-License-Identifier: GPL-2.0-or-later
# Uploads of a local folder asked for over the file-manager socket, against the test server.
if(TARGET vantora_testgui AND TARGET vantora_testserver)
    vantora_add_test(testsocketuploadjob LABELS socketapi LIBS vantora_testgui vantora_testnet)
endif()
