// SPDX-License-Identifier: GPL-2.0-or-later
// The folders of a sync folder that were mount points at the last run, each with the identity
// of what was mounted there, kept in the folder's journal. A folder whose mount is gone or is
// another one waits: its records are not taken for files that are gone. The discovery phase
// owns one per run; the sync engine loads it before discovery and stores it afterwards.
#pragma once

#include <QMap>
#include <QString>

namespace SKV {

class SyncJournalDb;

class MountPoints
{
public:
    void load(SyncJournalDb *journal);
    // Writes only what changed since load.
    void save(SyncJournalDb *journal);

    // Whether the folder at path (relative to the sync folder, "" for its root) waits for its
    // mount, as it looks now. A folder that became a mount point is remembered; one no record
    // stands for any more is forgotten.
    bool waitsForMount(const QString &path, bool isMountPoint, const QString &identity, bool hasRecord);
    bool isRecorded(const QString &path) const { return _identities.contains(path); }
    // Forgets the mounts at and below path: the user gave up that disk, or it is gone for good.
    void forget(const QString &path);

    // The text an item of such a folder shows.
    static QString notMountedText(const QString &displayPath);
    // The same for a folder below the sync folder, with its way out.
    static QString waitingFolderText(const QString &displayPath);

private:
    QMap<QString, QString> _identities;
    bool _changed = false;
};

} // namespace SKV
