# SPDX-License-Identifier: GPL-2.0-or-later
# End-to-end encryption: primitives, file format, word list, the encrypted download job, the
# encryption API jobs, the account's key holder, folder metadata and encrypted folders, checked against independent peers
# (Python's cryptography package, the openssl command line) and the test server.
vantora_add_test(testencryptionhelper LABELS e2e LIBS Vantorasync OpenSSL::Crypto)
vantora_add_test(testwordlist LABELS e2e LIBS Vantorasync)
if(TARGET vantora_testserver)
    vantora_add_test(testgetencryptedfilejob LABELS e2e download LIBS vantora_testnet)
    vantora_add_test(testclientsideencryptionjobs LABELS e2e LIBS vantora_testnet)
    vantora_add_test(testclientsideencryption LABELS e2e LIBS vantora_testnet)
    vantora_add_test(testclientsideencryptionkeychain LABELS e2e LIBS vantora_testnet KEYCHAIN)
    vantora_add_test(testsyncencryption LABELS e2e engine LIBS vantora_testnet TIMEOUT 600)
    vantora_add_test(testfoldermetadata LABELS e2e LIBS vantora_testnet)
    vantora_add_test(testencryptedfolders LABELS e2e engine LIBS vantora_testnet)
endif()
