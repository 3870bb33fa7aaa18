// SPDX-License-Identifier: GPL-2.0-or-later
// The outcome of a folder's last sync run. Only the status values live here so far; the
// sync engine fills in the rest of the result when it arrives.
#pragma once

namespace SKV {

class SyncResult
{
public:
    enum Status {
        Undefined = 0,
        NotYetStarted = 1,
        SyncPrepare = 2,
        SyncRunning = 3,
        SyncAbortRequested = 4,
        Success = 5,
        Problem = 6,
        Error = 7,
        SetupError = 8,
        Paused = 9,
    };
};

} // namespace SKV
