# SPDX-License-Identifier: GPL-2.0-or-later
# Requests the server refuses for good (locked items, stale upload folders) over a simulated hour.
if(TARGET vantora_testserver)
    vantora_add_test(testlockedfiles LABELS propagation LIBS vantora_testnet TIMEOUT 240)
endif()
