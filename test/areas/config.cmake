# SPDX-License-Identifier: GPL-2.0-or-later
vantora_add_test(testkeychainjob LABELS config LIBS Vantorasync)
vantora_add_test(testconfigfile LABELS config LIBS Vantorasync)
vantora_add_test(testtheme LABELS config LIBS Vantorasync)
