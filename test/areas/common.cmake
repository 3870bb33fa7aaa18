# SPDX-License-Identifier: GPL-2.0-or-later
vantora_add_test(testresult LABELS common)
vantora_add_test(testremotepermissions LABELS common)
