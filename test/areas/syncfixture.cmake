# SPDX-License-Identifier: GPL-2.0-or-later
# The end-to-end sync fixture (common/syncfixture.*) lives in the common test library; it needs
# the test server and the accounts pointed at it. Neither links the common library back.
if(TARGET vantora_testserver)
    target_link_libraries(vantora_testcommon PUBLIC vantora_testnet)
endif()
