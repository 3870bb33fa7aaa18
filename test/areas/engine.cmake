# SPDX-License-Identifier: GPL-2.0-or-later
vantora_add_test(testlocaldiscoverytracker LABELS engine LIBS Vantorasync)
if(TARGET vantora_testserver)
    vantora_add_test(testsyncengine LABELS engine LIBS vantora_testnet)
endif()
