# SPDX-License-Identifier: GPL-2.0-or-later
vantora_add_test(testkeychainchunk LABELS creds LIBS Vantorasync)
if(TARGET vantora_testserver)
    vantora_add_test(testhttpcredentials LABELS creds LIBS Vantorasync vantora_testserver)
endif()
vantora_add_test(testdesktopkeychain LABELS creds LIBS Vantorasync KEYCHAIN)
