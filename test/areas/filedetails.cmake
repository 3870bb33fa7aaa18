# SPDX-License-Identifier: GPL-2.0-or-later
# The file-details header (tags from the test server, texts from the disk and the journal) and
# another user's profile actions from the test server's hovercards; the file-details window's
# QML views against the test server's sharing API, and a lint of the program's QML files.
if(TARGET vantora_testgui AND TARGET vantora_testserver)
    vantora_add_test(testfiledetails LABELS filedetails QML LIBS vantora_testgui vantora_testnet)
    vantora_add_test(testprofilepagemenu LABELS sharing LIBS vantora_testgui vantora_testnet Qt5::Svg)
    vantora_add_test(testfiledetailsviews LABELS filedetails QML LIBS vantora_testgui vantora_testnet)
    set_tests_properties(testfiledetailsviews PROPERTIES ENVIRONMENT QT_QUICK_BACKEND=software)
endif()

find_program(QMLLINT_EXECUTABLE NAMES qmllint qmllint-qt5 PATHS /usr/lib/qt5/bin)
if(QMLLINT_EXECUTABLE)
    file(GLOB_RECURSE GUI_QML_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/gui/*.qml)
    add_test(NAME qmllint_gui COMMAND ${QMLLINT_EXECUTABLE} ${GUI_QML_FILES})
    set_tests_properties(qmllint_gui PROPERTIES LABELS "filedetails;qml" TIMEOUT 60)
endif()
