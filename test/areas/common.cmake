# SPDX-License-Identifier: GPL-2.0-or-later
vantora_add_test(testresult LABELS common)
vantora_add_test(testremotepermissions LABELS common)
vantora_add_test(testutility LABELS common)
vantora_add_test(testsyncfilestatus LABELS common)
vantora_add_test(testfilesystembase LABELS common)
vantora_add_test(testchecksums LABELS common)
vantora_add_test(testmounttable LABELS common)
vantora_add_test(testmountidentity LABELS common)

# The switches below are read once per process, so they get runs of their own.
add_test(NAME testutility_casepreserving
         COMMAND ${CMAKE_SOURCE_DIR}/test/testenv.sh plain $<TARGET_FILE:testutility> fileNamesEqual)
set_tests_properties(testutility_casepreserving PROPERTIES LABELS common TIMEOUT 60
                     ENVIRONMENT SKARVEL_TEST_CASE_PRESERVING=1)
add_test(NAME testchecksums_disabled
         COMMAND ${CMAKE_SOURCE_DIR}/test/testenv.sh plain $<TARGET_FILE:testchecksums> disabledComputations)
set_tests_properties(testchecksums_disabled PROPERTIES LABELS common TIMEOUT 60
                     ENVIRONMENT SKARVEL_DISABLE_CHECKSUM_COMPUTATIONS=1)
