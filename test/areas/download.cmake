# SPDX-License-Identifier: GPL-2.0-or-later
# Downloads and the bandwidth manager, against the in-process test server.
if(TARGET vantora_testserver)
    vantora_add_test(testpropagatedownload LABELS download LIBS vantora_testnet)
    vantora_add_test(testbandwidthmanager LABELS download LIBS vantora_testnet)
endif()
