# SPDX-License-Identifier: GPL-2.0-or-later
# Remote move and remote folder creation, against the in-process test server.
if(TARGET vantora_testserver)
    vantora_add_test(testpropagateremotemove LABELS propagation LIBS vantora_testnet)
    vantora_add_test(testpropagateremotemkdir LABELS propagation LIBS vantora_testnet)
endif()
