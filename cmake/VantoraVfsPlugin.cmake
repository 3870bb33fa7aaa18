# SPDX-License-Identifier: GPL-2.0-or-later
# vantora_add_vfs_plugin(<name> SOURCES <files>... LIBS <targets>...)
#
# A loadable virtual-file plug-in Vantorasync_vfs_<name> with generated metadata (type "vfs",
# the program's full version). It is built beside the programs and tests, whose folder is on
# the toolkit's library path, and installed into the toolkit's plug-in folder.
if(NOT DEFINED VANTORA_QT_PLUGIN_DIR)
    get_target_property(qmake Qt5::qmake IMPORTED_LOCATION)
    execute_process(COMMAND ${qmake} -query QT_INSTALL_PLUGINS OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(VANTORA_QT_PLUGIN_DIR ${dir} CACHE PATH "Where the virtual-file plug-ins are installed")
endif()

function(vantora_add_vfs_plugin name)
    cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
    set(target Vantorasync_vfs_${name})
    set(VFS_PLUGIN_TYPE vfs)
    configure_file(${CMAKE_SOURCE_DIR}/src/libsync/vfs/common/vfspluginmetadata.json.in
                   ${CMAKE_CURRENT_BINARY_DIR}/vfspluginmetadata.json @ONLY)
    add_library(${target} MODULE ${P_SOURCES})
    # The metadata file is found through the include path.
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
    target_link_libraries(${target} PRIVATE ${P_LIBS})
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    install(TARGETS ${target} LIBRARY DESTINATION ${VANTORA_QT_PLUGIN_DIR})
endfunction()
