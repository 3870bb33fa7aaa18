# SPDX-License-Identifier: GPL-2.0-or-later
# The folder list of the account page: the folder status model against the in-process test
# server on the manual clock, and the delegate and view painted offscreen. The suffix test
# plug-in (vfs.cmake, read later) is only named here, so its target need not exist yet.
if(TARGET vantora_testgui AND TARGET vantora_testserver)
    vantora_add_test(testfolderstatusmodel LABELS folderstatus LIBS vantora_testgui vantora_testnet)
    add_dependencies(testfolderstatusmodel testvfs_suffix)
    target_compile_definitions(testfolderstatusmodel PRIVATE testvfs_suffix_FILE="$<TARGET_FILE:testvfs_suffix>")
    vantora_add_test(testfolderstatusdelegate LABELS folderstatus LIBS vantora_testgui vantora_testnet)
endif()
