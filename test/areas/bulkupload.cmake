# SPDX-License-Identifier: GPL-2.0-or-later
# Bulk upload: the multi-file request and its job against the in-process test server, and the
# server's multipart parser.
if(TARGET vantora_testserver)
    vantora_add_test(testbulkuploadendpoint LABELS bulkupload LIBS vantora_testserver)
    vantora_add_test(testbulkpropagatorjob LABELS bulkupload propagation LIBS vantora_testnet)
endif()
