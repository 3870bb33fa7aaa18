# SPDX-License-Identifier: GPL-2.0-or-later
vantora_add_test(testsqldatabase LABELS journal)
vantora_add_test(testsyncjournaldb LABELS journal)
