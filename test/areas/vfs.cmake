# SPDX-License-Identifier: GPL-2.0-or-later
# Test plug-ins, one per metadata variant; the tests install them under the real plug-in names
# in a private search folder.
set(VANTORA_TEST_PLUGIN_DIR ${CMAKE_BINARY_DIR}/test/plugins)

function(vantora_test_vfs_plugin name mode type version iid)
    set(gen ${CMAKE_CURRENT_BINARY_DIR}/plugins)
    set(PLUGIN_NAME ${name})
    string(REPLACE "_" "" PLUGIN_CLASS ${name})
    set(PLUGIN_MODE ${mode})
    set(PLUGIN_IID ${iid})
    set(PLUGIN_JSON ${gen}/${name}.json)
    file(WRITE ${PLUGIN_JSON} "{ \"type\": \"${type}\", \"version\": \"${version}\" }\n")
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/plugins/testvfsplugin.cpp.in ${gen}/${name}.cpp @ONLY)
    add_library(${name} MODULE ${gen}/${name}.cpp)
    target_link_libraries(${name} PRIVATE Vantora_fswalk)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VANTORA_TEST_PLUGIN_DIR})
endfunction()

set(iid org.corvane.PluginFactory)
vantora_test_vfs_plugin(testvfs_suffix SKV::Vfs::WithSuffix vfs "${VANTORA_VERSION_FULL}" ${iid})
vantora_test_vfs_plugin(testvfs_xattr SKV::Vfs::XAttr vfs "${VANTORA_VERSION_FULL}" ${iid})
vantora_test_vfs_plugin(testvfs_oldversion SKV::Vfs::WithSuffix vfs "3.8.2 (build 7)" ${iid})
vantora_test_vfs_plugin(testvfs_wrongtype SKV::Vfs::WithSuffix theme "${VANTORA_VERSION_FULL}" ${iid})
vantora_test_vfs_plugin(testvfs_wrongiid SKV::Vfs::WithSuffix vfs "${VANTORA_VERSION_FULL}" org.example.Other)
add_library(testvfs_notaplugin MODULE ${CMAKE_CURRENT_SOURCE_DIR}/plugins/notaplugin.cpp)
set_target_properties(testvfs_notaplugin PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VANTORA_TEST_PLUGIN_DIR})

vantora_add_test(testvfs LABELS vfs)
set(plugins testvfs_suffix testvfs_xattr testvfs_oldversion testvfs_wrongtype testvfs_wrongiid testvfs_notaplugin)
add_dependencies(testvfs ${plugins})
foreach(p ${plugins})
    target_compile_definitions(testvfs PRIVATE ${p}_FILE="$<TARGET_FILE:${p}>")
endforeach()

# The real plug-ins: loaded from beside the test, and their placeholders on disk.
vantora_add_test(testvfsplugins LABELS vfs)
add_dependencies(testvfsplugins Vantorasync_vfs_suffix Vantorasync_vfs_xattr)
vantora_add_test(testvfsplaceholders LABELS vfs LIBS Vantorasync_vfs_suffix_static Vantorasync_vfs_xattr_static)
if(TARGET vantora_testserver)
    vantora_add_test(testvfssync LABELS vfs LIBS vantora_testnet)
    add_dependencies(testvfssync Vantorasync_vfs_suffix Vantorasync_vfs_xattr)
endif()
