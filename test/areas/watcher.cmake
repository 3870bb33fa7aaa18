# SPDX-License-Identifier: GPL-2.0-or-later
# The folder watcher: inotify on real trees and through the fake back-end.
if(TARGET Vantora_gui)
    vantora_add_test(testfolderwatcher LABELS watcher LIBS vantora_testgui)
endif()
# A folder's side of local changes and virtual files, with the suffix and xattr test plug-ins.
if(TARGET vantora_testgui AND TARGET vantora_testserver)
    vantora_add_test(testfolderchanges LABELS watcher LIBS vantora_testgui vantora_testnet)
    add_dependencies(testfolderchanges testvfs_suffix testvfs_xattr)
    target_compile_definitions(testfolderchanges PRIVATE testvfs_suffix_FILE="$<TARGET_FILE:testvfs_suffix>"
                                                         testvfs_xattr_FILE="$<TARGET_FILE:testvfs_xattr>")
endif()
