# SPDX-License-Identifier: GPL-2.0-or-later
# The folder watcher: inotify on real trees and through the fake back-end.
if(TARGET Vantora_gui)
    vantora_add_test(testfolderwatcher LABELS watcher LIBS vantora_testgui)
endif()
