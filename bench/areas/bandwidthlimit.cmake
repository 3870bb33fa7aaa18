# SPDX-License-Identifier: GPL-2.0-or-later
# Achieved rates of whole transfers under absolute bandwidth limits, in-process test server.
if(TARGET vantora_testnet)
    vantora_add_bench(bandwidthlimit SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bandwidthlimit.cpp LIBS vantora_testnet)
endif()
