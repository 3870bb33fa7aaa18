# SPDX-License-Identifier: GPL-2.0-or-later
vantora_add_test(testcapabilities LABELS network LIBS Vantorasync)
vantora_add_test(testcookiejar LABELS network LIBS Vantorasync)
vantora_add_test(testaccount LABELS network LIBS Vantorasync)
