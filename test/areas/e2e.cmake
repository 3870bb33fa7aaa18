# SPDX-License-Identifier: GPL-2.0-or-later
# End-to-end encryption: primitives, file format, word list and the encrypted download job,
# checked against independent peers (Python's cryptography package, the openssl command line).
vantora_add_test(testencryptionhelper LABELS e2e LIBS Vantorasync OpenSSL::Crypto)
vantora_add_test(testwordlist LABELS e2e LIBS Vantorasync)
if(TARGET vantora_testserver)
    vantora_add_test(testgetencryptedfilejob LABELS e2e download LIBS vantora_testnet)
endif()
