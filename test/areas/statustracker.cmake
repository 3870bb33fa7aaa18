# SPDX-License-Identifier: GPL-2.0-or-later
# GAP: the tracker test joins once the sync engine uses the tracker (see the guard in its sources).
set(_libsync ${PROJECT_SOURCE_DIR}/src/libsync)
if(EXISTS ${_libsync}/syncengine.h AND NOT EXISTS ${_libsync}/syncfilestatustrackerstandin.h)
    vantora_add_test(testsyncfilestatustracker LABELS statustracker LIBS Vantorasync)
endif()
if(TARGET vantora_testserver)
    vantora_add_test(testcaseclashconflictsolver LABELS statustracker LIBS vantora_testnet)
endif()
