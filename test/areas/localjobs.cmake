# SPDX-License-Identifier: GPL-2.0-or-later
vantora_add_test(testlocaljobs LABELS propagation LIBS Vantorasync)
