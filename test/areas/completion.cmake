# SPDX-License-Identifier: GPL-2.0-or-later
vantora_add_test(testcompletion LABELS propagation LIBS Vantorasync)
