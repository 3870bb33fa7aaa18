# SPDX-License-Identifier: GPL-2.0-or-later
# The folder manager's scheduling, path checks and overall status; the process-runner seam.
if(TARGET vantora_testgui)
    foreach(t testprocessrunner testfolderscheduling testfolderpaths testfolderstatus)
        vantora_add_test(${t} LABELS folder LIBS vantora_testgui)
    endforeach()
endif()
