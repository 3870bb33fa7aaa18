# SPDX-License-Identifier: GPL-2.0-or-later
# The program's sharing requests against the test server's sharing API.
if(TARGET Vantora_gui AND TARGET vantora_testnet)
    vantora_add_test(testocsjob LABELS sharing LIBS Vantora_gui vantora_testnet)
    vantora_add_test(testocssharejob LABELS sharing LIBS Vantora_gui vantora_testnet)
endif()
# Another user's profile actions from the test server's hovercards.
if(TARGET vantora_testgui AND TARGET vantora_testserver)
    vantora_add_test(testprofilepagemenu LABELS sharing LIBS vantora_testgui vantora_testnet Qt5::Svg)
endif()
