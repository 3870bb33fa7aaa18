# SPDX-License-Identifier: GPL-2.0-or-later
# Remote delete and the clean-up of pending polls, against the in-process test server.
if(TARGET vantora_testserver)
    vantora_add_test(testpropagateremotedelete LABELS propagation LIBS vantora_testnet)
endif()
