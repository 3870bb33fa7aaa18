# SPDX-License-Identifier: GPL-2.0-or-later
# GAP: each test joins once the code it needs is here (see the guards in the sources).
set(_libsync ${PROJECT_SOURCE_DIR}/src/libsync)
if(EXISTS ${_libsync}/syncengine.h AND NOT EXISTS ${_libsync}/syncfilestatustrackerstandin.h)
    vantora_add_test(testsyncfilestatustracker LABELS statustracker LIBS Vantorasync)
endif()
if(TARGET vantora_testserver AND EXISTS ${PROJECT_SOURCE_DIR}/src/common/syncjournaldb.h)
    vantora_add_test(testcaseclashconflictsolver LABELS statustracker LIBS vantora_testnet)
endif()
