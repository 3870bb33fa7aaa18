# SPDX-License-Identifier: GPL-2.0-or-later
vantora_add_test(testsyncfilestatustracker LABELS statustracker LIBS Vantorasync)
vantora_add_test(testcaseclashconflictsolver LABELS statustracker LIBS vantora_testnet)
