// SPDX-License-Identifier: GPL-2.0-or-later
#include "syncjournalerrorblacklistrecord.h"

namespace SKV {

// Needs a path, a positive try time and either an etag or modtime.
bool SyncJournalErrorBlacklistRecord::isValid() const
{
    return !_file.isEmpty() && (!_lastTryEtag.isEmpty() || _lastTryModtime != 0) && _lastTryTime > 0;
}

} // namespace SKV
