# SPDX-License-Identifier: GPL-2.0-or-later
vantora_add_test(testfswalkviolocal LABELS fswalk)
vantora_add_test(testfilesystem LABELS fswalk libsync LIBS Vantorasync)
