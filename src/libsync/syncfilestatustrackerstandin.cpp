// SPDX-License-Identifier: GPL-2.0-or-later
#include "syncfilestatustrackerstandin.h"

namespace SKV {

// Keeps the engine pointer; no engine signal is connected here.
SyncFileStatusTracker::SyncFileStatusTracker(SyncEngine *syncEngine)
    : _syncEngine(syncEngine)
{
}

} // namespace SKV
