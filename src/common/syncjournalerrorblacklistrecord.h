// SPDX-License-Identifier: GPL-2.0-or-later
// One entry of the error blacklist: why and since when a path is left alone after failures.
// Plain value; the journal stores it, the propagation decides how long it holds.
#pragma once

#include <QByteArray>
#include <QString>

namespace SKV {

class SyncJournalErrorBlacklistRecord
{
public:
    enum Category {
        Normal = 0,
        InsufficientRemoteStorage = 1,
        // The request got no HTTP status (dropped, reset, timed out): at first short, ended once
        // the server answers again; failing so again, the item's own (an ordinary entry).
        ConnectionFailure = 2,
        // The server refused a rename and the local name was put back; kept as a note that
        // each run reports until the item changes.
        RenameRefused = 3,
        // Another client holds the lock of the item's encrypted folder: a short steady wait that
        // leaves the retry count and the back-off of the item's own errors as they were.
        LockHeldElsewhere = 4,
    };

    bool isValid() const;
    // Seconds since the epoch at which the back-off ends.
    qint64 retryTime() const { return _lastTryTime + _ignoreDuration; }
    // Whether the back-off still holds at now (seconds since the epoch). A last try that lies
    // in the future was stamped while the clock was ahead: its wait says nothing once the clock
    // is back, and the item is tried again.
    bool holdsAt(qint64 now) const { return _lastTryTime <= now && now < retryTime(); }

    int _retryCount = 0;
    QString _errorString;
    Category _errorCategory = Category::Normal;
    qint64 _lastTryModtime = 0;
    QByteArray _lastTryEtag;
    qint64 _lastTryTime = 0;
    qint64 _ignoreDuration = 0;
    QString _file;
    QString _renameTarget;
    QByteArray _requestId;
};

} // namespace SKV
