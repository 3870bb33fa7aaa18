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
    // The journal is kept for the run: what it records below a mount point tells disks apart
    // that are named alike. Placeholders carry the suffix in their names.
    void load(SyncJournalDb *journal, const QString &placeholderSuffix = QString());
    // Writes only what changed since load.
    void save(SyncJournalDb *journal);

    // Why the folder at path (relative to the sync folder, "" for its root; fullPath on disk)
    // waits for its mount, as it looks now; empty when it does not. A mount point is remembered
    // where nothing synced lies below it; one no record stands for any more is forgotten.
    QString whyWaits(const QString &path, const QString &fullPath, const QString &displayPath, bool isMountPoint,
                     bool hasRecord);
    bool isRecorded(const QString &path) const { return _identities.contains(path); }
    // Forgets the mounts at and below path: the user gave up that disk, or it is gone for good.
    void forget(const QString &path);

    // The texts an item of such a folder shows.
    static QString notMountedText(const QString &displayPath);
    static QString otherDiskText(const QString &displayPath, const QString &expectedDisk);
    static QString mountedOverText(const QString &displayPath);
    // The same for a folder below the sync folder, with its way out.
    static QString withWayOut(const QString &reason);

private:
    bool hasRecordsBelow(const QString &path) const;
    // Whether any entry at the top of the mount is one the journal records there: a disk none
    // of whose entries match is not the one synced there.
    bool contentMatches(const QString &path, const QString &fullPath) const;
    void remember(const QString &path, const QString &identity);

    QMap<QString, QString> _identities;
    SyncJournalDb *_journal = nullptr;
    QString _placeholderSuffix;
    bool _changed = false;
};

} // namespace SKV
