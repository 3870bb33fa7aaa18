// SPDX-License-Identifier: GPL-2.0-or-later
// How a file manager should decorate a path: syncing, up to date, in error, excluded,
// or a folder with a problem inside, plus a shared flag. A plain copyable value.
#pragma once

#include <QMetaType>
#include <QString>

namespace SKV {

class SyncFileStatus
{
public:
    enum SyncFileStatusTag : qint32 {
        TagNone = 0,
        TagSyncing = 1,
        TagWarning = 2,
        TagUpToDate = 3,
        TagError = 4,
        TagExcluded = 5,
    };

    SyncFileStatus() = default;
    SyncFileStatus(SyncFileStatusTag tag) : _tag(tag) { }

    void set(SyncFileStatusTag tag) { _tag = tag; }
    SyncFileStatusTag tag() const { return _tag; }

    void setShared(bool isShared) { _shared = isShared; }
    bool shared() const { return _shared; }

    // The word the file-manager socket sends for this status.
    QString toSocketAPIString() const;

private:
    SyncFileStatusTag _tag = TagNone;
    bool _shared = false;
};

inline bool operator==(const SyncFileStatus &a, const SyncFileStatus &b)
{
    return a.tag() == b.tag() && a.shared() == b.shared();
}

inline bool operator!=(const SyncFileStatus &a, const SyncFileStatus &b)
{
    return !(a == b);
}

} // namespace SKV

Q_DECLARE_METATYPE(SKV::SyncFileStatus)
