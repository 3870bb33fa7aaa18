# SPDX-License-Identifier: GPL-2.0-or-later
# The tray controller and the tray object: placement, context menu, QML engine and windows,
# overall status, clicks and desktop notifications; the tray's QML style, shared controls,
# image providers and activity record; the activity list model, notification poller and chat
# replies.
vantora_add_test(testsvgsniffer LABELS tray LIBS Vantorasync)
if(TARGET vantora_testgui AND TARGET vantora_testserver)
    vantora_add_test(testsystray LABELS tray QML LIBS vantora_testgui vantora_testserver)
    vantora_add_test(testskarvelgui LABELS tray BUS QML LIBS vantora_testgui)
    vantora_add_test(testtrayxvfb LABELS tray-xvfb desktop XVFB QML TIMEOUT 120 LIBS vantora_testgui)
    vantora_add_test(testactivity LABELS tray QML LIBS vantora_testgui)
    vantora_add_test(testtrayimageprovider LABELS tray QML LIBS vantora_testgui vantora_testnet)
    vantora_add_test(testtraycontrols LABELS tray QML LIBS vantora_testgui)
endif()
if(TEST testsystray)
    set_tests_properties(testsystray testskarvelgui testactivity testtrayimageprovider testtraycontrols
                         PROPERTIES ENVIRONMENT QT_QUICK_BACKEND=software)
endif()
if(TARGET vantora_testgui AND TARGET vantora_testnet AND TARGET vantora_testserver)
    vantora_add_test(testusermodel LABELS tray LIBS vantora_testgui)
    vantora_add_test(testtrayuser LABELS tray QML LIBS vantora_testgui vantora_testnet vantora_testserver)
    vantora_add_test(testtrayuserline LABELS tray QML LIBS vantora_testgui vantora_testnet vantora_testserver)
    vantora_add_test(testtraywindow LABELS tray QML LIBS vantora_testgui vantora_testnet vantora_testserver)
    set_tests_properties(testusermodel testtrayuser testtrayuserline testtraywindow PROPERTIES ENVIRONMENT QT_QUICK_BACKEND=software)
endif()
if(TARGET vantora_testgui AND TARGET vantora_testnet)
    vantora_add_test(testunifiedsearchresultslistmodel LABELS tray LIBS vantora_testgui vantora_testnet)
    vantora_add_test(testunifiedsearchviews LABELS tray QML LIBS vantora_testgui)
    set_tests_properties(testunifiedsearchresultslistmodel testunifiedsearchviews PROPERTIES ENVIRONMENT QT_QUICK_BACKEND=software)
    # The activity list model, the notification poller and chat replies.
    vantora_add_test(testactivitylistmodel LABELS tray QML LIBS vantora_testgui vantora_testnet)
    vantora_add_test(testservernotificationhandler LABELS tray LIBS vantora_testgui vantora_testnet)
    vantora_add_test(testparleyreply LABELS tray QML LIBS vantora_testgui vantora_testnet)
    set_tests_properties(testactivitylistmodel testparleyreply PROPERTIES ENVIRONMENT QT_QUICK_BACKEND=software)
    # The sorting proxy and the per-file activity model.
    vantora_add_test(testsortedactivitylistmodel LABELS tray LIBS vantora_testgui)
    vantora_add_test(testfileactivitylistmodel LABELS tray LIBS vantora_testgui vantora_testnet)
    vantora_add_test(testsyncstatussummary LABELS tray LIBS vantora_testgui vantora_testnet)
    vantora_add_test(testactivitylistview LABELS tray QML LIBS vantora_testgui vantora_testnet)
    set_tests_properties(testsortedactivitylistmodel testfileactivitylistmodel testsyncstatussummary testactivitylistview
                         PROPERTIES ENVIRONMENT QT_QUICK_BACKEND=software)
endif()
