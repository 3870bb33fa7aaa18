# SPDX-License-Identifier: GPL-2.0-or-later
# WebDAV and OCS request jobs: listing, PROPFIND, ETag, MKCOL, server check, OCS, auth type.
vantora_add_test(testlscolxmlparser LABELS davjobs LIBS Vantorasync)

# Network jobs run against the in-process test server; vantora_testnet (network.cmake) is
# resolved when the build is generated, so the order of the area files does not matter.
if(TARGET vantora_testserver)
    foreach(t testlscoljob testpropfindjob testrequestetagjob testmkcoljob testcheckserverjob testjsonapijob testdetermineauthtypejob
            testavatarjob testproppatchjob testprivatelinkurl testentityexistsjob)
        vantora_add_test(${t} LABELS davjobs LIBS vantora_testnet)
    endforeach()
endif()
