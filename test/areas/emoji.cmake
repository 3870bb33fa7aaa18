# SPDX-License-Identifier: GPL-2.0-or-later
# The built-in emoji table, checked against the Unicode data files.
if(TARGET Vantora_gui)
    vantora_add_test(testemojicatalogue LABELS emoji LIBS Vantora_gui)
endif()
