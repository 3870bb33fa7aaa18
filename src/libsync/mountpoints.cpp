// SPDX-License-Identifier: GPL-2.0-or-later
#include "mountpoints.h"

#include "mountidentity.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <sys/stat.h>

namespace SKV {

// Decides whether a folder that is or was a mount point may be synced or has to wait, by comparing
// what is mounted there with the identity remembered for it. load() fills the map of identities
// from the journal's key-value store, whyWaits() consults and updates it, forget() drops entries,
// and save() writes it back if something changed. load() has to come before whyWaits(), which
// looks up records through the journal pointer kept there; that journal must live as long as it is
// used.
Q_LOGGING_CATEGORY(lcMountPoints, "corvane.sync.mountpoints", QtInfoMsg)

namespace {
const QString storeKey = QStringLiteral("mountPoints");

QString nameOf(const QByteArray &recordPath)
{
    // Without a slash lastIndexOf() gives -1 and the whole path is taken: "a/b.txt" and "b.txt"
    // both give "b.txt".
    return QString::fromUtf8(recordPath.mid(recordPath.lastIndexOf('/') + 1));
}

// A directory agrees by being one, as its times and size say nothing about the record. A file must
// be a regular one with the recorded modification time and, unless virtual, the recorded size.
bool sameEntry(const SyncJournalFileRecord &record, const struct stat &info)
{
    if (record.isDirectory())
        return S_ISDIR(info.st_mode);
    if (!S_ISREG(info.st_mode) || info.st_mtime != record._modtime)
        return false;
    return record.isVirtualFile() || info.st_size == record._fileSize;
}
} // namespace

void MountPoints::load(SyncJournalDb *journal, const QString &placeholderSuffix)
{
    _identities.clear();
    _changed = false;
    _journal = journal;
    _placeholderSuffix = placeholderSuffix;
    // Absent or malformed data yields an empty object, so each mount point then counts as not yet
    // known.
    const QJsonObject stored = QJsonDocument::fromJson(journal->keyValueStoreGetBytes(storeKey)).object();
    for (auto it = stored.begin(); it != stored.end(); ++it)
        _identities.insert(it.key(), it.value().toString());
}

void MountPoints::save(SyncJournalDb *journal)
{
    if (!_changed)
        return;
    QJsonObject stored;
    for (auto it = _identities.cbegin(); it != _identities.cend(); ++it)
        stored.insert(it.key(), it.value());
    journal->keyValueStoreSet(storeKey, QJsonDocument(stored).toJson(QJsonDocument::Compact));
    _changed = false;
}

void MountPoints::remember(const QString &path, const QString &identity)
{
    qCInfo(lcMountPoints) << "Mount point" << path << "holds" << identity;
    _identities.insert(path, identity);
    _changed = true;
}

// An empty result lets the folder sync; any other text is the reason it waits. An identity without
// a journal record is dropped first. An unknown mount point is then remembered unless synced files
// lie beneath it, and a known one must be mounted and hold the same disk.
QString MountPoints::whyWaits(const QString &path, const QString &fullPath, const QString &displayPath,
                              bool isMountPoint, bool hasRecord)
{
    auto known = _identities.constFind(path);
    if (known != _identities.cend() && !hasRecord) {
        // Nothing was synced there: what the folder holds now is new either way.
        _identities.remove(path);
        _changed = true;
        // The removal invalidated the iterator. Set to the end, it sends the path through the
        // branch for unknown folders below.
        known = _identities.cend();
    }
    if (known == _identities.cend()) {
        if (!isMountPoint)
            return QString();
        // The synced files are still there, hidden below the mount: they are not gone.
        if (hasRecordsBelow(path)) {
            qCWarning(lcMountPoints) << "Something was mounted over" << path << "which holds synced files - it waits";
            return mountedOverText(displayPath);
        }
        const QString identity = MountIdentity::of(fullPath);
        // An identity that could not be determined is not stored, so the path stays unknown and is
        // examined afresh the next time.
        if (!identity.isEmpty())
            remember(path, identity);
        return QString();
    }
    if (!isMountPoint) {
        qCWarning(lcMountPoints) << "Mount point" << path << "held" << *known << "and now nothing - it waits";
        return notMountedText(displayPath);
    }
    const QString recorded = *known;
    switch (MountIdentity::compare(recorded, fullPath)) {
    // The identity alone does not settle this case, so the entries in the folder decide. Agreement
    // falls through to the same-disk case; otherwise the switch is left for the other-disk answer
    // at the end.
    case MountIdentity::Match::SameIfContentMatches:
        if (!contentMatches(path, fullPath))
            break;
        Q_FALLTHROUGH();
    case MountIdentity::Match::Same:
        // The disk has just been recognised, so this is the moment to replace an older form of its
        // identity. If none can be determined now, the old one stays.
        if (MountIdentity::isOlderForm(recorded)) {
            const QString identity = MountIdentity::of(fullPath);
            if (!identity.isEmpty())
                remember(path, identity);
        }
        return QString();
    case MountIdentity::Match::Other:
        break;
    }
    qCWarning(lcMountPoints) << "Mount point" << path << "held" << recorded << "and now"
                             << MountIdentity::of(fullPath) << "- it waits";
    return otherDiskText(displayPath, MountIdentity::describe(recorded));
}

bool MountPoints::hasRecordsBelow(const QString &path) const
{
    bool found = false;
    // Where the journal cannot tell, the folder is taken as synced: it waits rather than loses.
    if (!_journal->listFilesInPath(path.toUtf8(), [&found](const SyncJournalFileRecord &) { found = true; }))
        return true;
    return found;
}

// One entry that agrees with its record is enough, so files changed or deleted since do not matter
// while another still matches. A journal that cannot be listed counts as no match, and the folder
// waits.
bool MountPoints::contentMatches(const QString &path, const QString &fullPath) const
{
    QHash<QString, SyncJournalFileRecord> recorded;
    const bool listed = _journal->listFilesInPath(path.toUtf8(), [&recorded](const SyncJournalFileRecord &record) {
        recorded.insert(nameOf(record._path), record);
    });
    if (!listed)
        return false;
    // Nothing synced there to tell the disk by, and nothing that its files could be taken for.
    if (recorded.isEmpty())
        return true;
    const QDir folder(fullPath);
    // Hidden and system entries are included, since a synced one among them may be all there is to
    // recognise the disk by.
    const QStringList names = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        struct stat info;
        // lstat() looks at a link itself, so a link to a file is not taken for a regular file. An
        // entry that cannot be looked at is passed over.
        if (::lstat(QFile::encodeName(folder.filePath(name)).constData(), &info) != 0)
            continue;
        auto record = recorded.constFind(name);
        // A placeholder carries the suffix on disk but may be recorded without it: with the suffix
        // ".x", "a.txt.x" is also looked up as "a.txt" when its full name has no record.
        if (record == recorded.cend() && !_placeholderSuffix.isEmpty() && name.endsWith(_placeholderSuffix))
            record = recorded.constFind(name.chopped(_placeholderSuffix.size()));
        if (record != recorded.cend() && sameEntry(*record, info))
            return true;
    }
    qCWarning(lcMountPoints) << "None of the" << names.size() << "entries at" << fullPath << "is one of the"
                             << recorded.size() << "synced there";
    return false;
}

void MountPoints::forget(const QString &path)
{
    for (auto it = _identities.begin(); it != _identities.end();) {
        // Forgetting "a/b" drops "a/b" and "a/b/c" but keeps "a/bc", thanks to the added slash.
        // erase() returns the following entry, so the loop advances only where nothing was erased.
        if (it.key() == path || it.key().startsWith(path + QLatin1Char('/'))) {
            it = _identities.erase(it);
            _changed = true;
        } else {
            ++it;
        }
    }
}

QString MountPoints::notMountedText(const QString &displayPath)
{
    return QCoreApplication::translate("SKV::MountPoints", "%1 is not mounted; it waits until its disk or share is back")
        .arg(displayPath);
}

QString MountPoints::otherDiskText(const QString &displayPath, const QString &expectedDisk)
{
    // One arg() call fills both places, so a "%2" within the path is not taken for the second one.
    return QCoreApplication::translate("SKV::MountPoints",
                                       "%1 holds another disk or share than the one synced there (%2); it waits "
                                       "until that one is mounted there again")
        .arg(displayPath, expectedDisk);
}

QString MountPoints::mountedOverText(const QString &displayPath)
{
    return QCoreApplication::translate("SKV::MountPoints",
                                       "A disk or share is mounted over %1, which holds synced files; it waits until "
                                       "that is unmounted")
        .arg(displayPath);
}

QString MountPoints::withWayOut(const QString &reason)
{
    // The reason must come without a closing full stop, as the three texts above do, because one
    // is added here.
    return reason + QStringLiteral(". ")
        + QCoreApplication::translate("SKV::MountPoints",
                                      "If it is gone for good, untick it in the folder's selective sync; ticked again, "
                                      "it is synced from the server as an ordinary folder.");
}

} // namespace SKV
