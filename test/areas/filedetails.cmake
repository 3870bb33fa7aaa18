# SPDX-License-Identifier: GPL-2.0-or-later
# The file-details header (tags from the test server, texts from the disk and the journal) and
# another user's profile actions from the test server's hovercards.
if(TARGET vantora_testgui AND TARGET vantora_testserver)
    vantora_add_test(testfiledetails LABELS filedetails LIBS vantora_testgui vantora_testnet)
    vantora_add_test(testprofilepagemenu LABELS sharing LIBS vantora_testgui vantora_testnet Qt5::Svg)
endif()
