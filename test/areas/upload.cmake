# SPDX-License-Identifier: GPL-2.0-or-later
# Uploads (single, both chunking protocols, polling) and the pending-poll clean-up, against the
# in-process test server.
if(TARGET vantora_testserver)
    vantora_add_test(testpropagateupload LABELS upload LIBS vantora_testnet)
    vantora_add_test(testuploadtransfer LABELS upload LIBS vantora_testnet)
endif()
