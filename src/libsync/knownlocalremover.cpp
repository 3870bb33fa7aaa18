// SPDX-License-Identifier: GPL-2.0-or-later
#include "knownlocalremover.h"

#include "filesystem.h"
#include "filesystembase.h"
#include "fswalk_file_stat.h"
#include "fswalk_vio_local.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace SKV {

// Deletes local entries one by one after checking each against the journal. removeFolder() first
// tries to trash a fully known folder whole, for which allKnown() looks through it without
// touching anything; otherwise removeKnownContent() works from the bottom up and removes a folder
// only once it is empty. Every path is carried twice, as it is on disk and as the journal records
// it, and both grow by the same name at each level. The results gather in the member lists, which
// are not cleared between calls.
Q_LOGGING_CATEGORY(lcKnownLocalRemover, "corvane.sync.propagator.localremove.known", QtInfoMsg)

namespace {
// A placeholder's stub holds this much, whatever the plug-in.
constexpr qint64 placeholderStubSize = 1;

// An empty folder path gives the bare name, so that no relative path starts with a slash.
QString childOf(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

// Hidden and system entries are listed too: one left out would go to the trash unchecked with its
// folder, or make the later rmdir fail.
QFileInfoList entriesOf(const QString &folder)
{
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}
} // namespace

KnownLocalRemover::KnownLocalRemover(SyncJournalDb *journal, Vfs *vfs, const QString &localDir, bool moveToTrash)
    : _journal(journal)
    , _vfs(vfs)
    , _localDir(localDir)
    , _moveToTrash(moveToTrash)
{
}

// False means the file stays. *changed is set only when a valid file record was compared with the
// disk and did not match; a missing record or a failed stat leaves it false, so such a file is
// kept without being reported as changed.
bool KnownLocalRemover::mayRemoveFile(const QString &localPath, const QString &recordPath, bool *changed) const
{
    *changed = false;
    const QString full = _localDir + localPath;
    // A dehydrated placeholder holds no data of its own.
    if (_vfs && _vfs->isDehydratedPlaceholder(full))
        return true;
    SyncJournalFileRecord record;
    // A journal that did not answer decides nothing.
    if (!_journal->getFileRecord(recordPath, &record) || !record.isValid() || record.isDirectory())
        return false;
    fswalk_file_stat_s stat;
    if (fswalk_vio_local_stat(full, &stat) != 0 || stat.statError != 0)
        return false;
    // A virtual file's record gives the server's size and time; on disk lies the stub, perhaps
    // renamed or unmarked, which holds nothing of the user's either.
    const bool isFile = stat.type != FsWalkEnums::ItemTypeDirectory;
    // A record with size 120, time 1000 and inode 0 matches a file of 120 bytes and time 1000
    // whatever its inode, because 0 stands for an inode not recorded. For a virtual file just the
    // size counts: 0 or 1 byte matches, 2 bytes do not.
    const bool matches = record.isVirtualFile()
        ? stat.size <= placeholderStubSize
        : stat.size == record._fileSize && stat.modtime == record._modtime && (record._inode == 0 || stat.inode == record._inode);
    *changed = !(isFile && matches);
    if (*changed) {
        qCInfo(lcKnownLocalRemover) << localPath << "changed since its record: size" << stat.size << record._fileSize << "mtime"
                                    << stat.modtime << record._modtime << "inode" << stat.inode << record._inode;
    }
    return !*changed;
}

bool KnownLocalRemover::isKnownFolder(const QString &recordPath) const
{
    SyncJournalFileRecord record;
    return _journal->getFileRecord(recordPath, &record) && record.isValid() && record.isDirectory();
}

// A dry run of removeKnownContent() that stops at the first entry that would have to stay. An
// empty folder counts as known.
bool KnownLocalRemover::allKnown(const QString &localPath, const QString &recordPath) const
{
    const QFileInfo folder(_localDir + localPath);
    // A folder that cannot be read would list no entries and so pass as fully known, and its
    // unseen content would go to the trash.
    if (!folder.isReadable() || !folder.isExecutable())
        return false;
    const QFileInfoList entries = entriesOf(folder.filePath());
    for (const QFileInfo &info : entries) {
        const QString childLocal = childOf(localPath, info.fileName());
        const QString childRecord = childOf(recordPath, info.fileName());
        bool changed = false;
        // A link to a folder is judged as a file, which keeps the walk from leaving the tree
        // through it.
        const bool known = info.isDir() && !info.isSymLink()
            ? isKnownFolder(childRecord) && allKnown(childLocal, childRecord)
            : mayRemoveFile(childLocal, childRecord, &changed);
        if (!known)
            return false;
    }
    return true;
}

void KnownLocalRemover::keep(const QString &localPath)
{
    qCInfo(lcKnownLocalRemover) << "Keeping" << localPath << ": the journal does not know it as it is";
    _kept.append(localPath);
}

bool KnownLocalRemover::removeEntry(const QString &localPath, const QString &recordPath, bool isFolder)
{
    const QString full = _localDir + localPath;
    QString error;
    bool ok = false;
    // Even with the trash in use an emptied folder is removed directly; rmdir fails on a folder
    // that has gained an entry meanwhile.
    if (isFolder) {
        // Only ever an emptied folder here.
        ok = QDir().rmdir(full);
        if (!ok)
            error = QCoreApplication::translate("KnownLocalRemover", "Could not remove folder \"%1\"").arg(QDir::toNativeSeparators(full));
    } else {
        ok = _moveToTrash ? FileSystem::moveToTrash(full, &error) : FileSystem::remove(full, &error);
        if (!ok)
            error = QCoreApplication::translate("KnownLocalRemover", "Error removing \"%1\": %2").arg(QDir::toNativeSeparators(full), error);
    }
    if (!ok) {
        qCWarning(lcKnownLocalRemover) << error;
        _errors.append(error);
        return false;
    }
    // Appended after the removal succeeded, and by the recursion after the children, which gives
    // the deepest-first order.
    _removed.append(qMakePair(recordPath, isFolder));
    return true;
}

// Returns false only for a failed removal; keeping something on purpose is no failure. With a
// known a.txt and an unknown b.txt, a.txt goes, _kept grows by one, the folder stays and the
// result is true.
bool KnownLocalRemover::removeKnownContent(const QString &localPath, const QString &recordPath)
{
    const int keptBefore = _kept.size();
    bool ok = true;
    // An unreadable folder lists nothing: the rmdir below then refuses to remove it.
    const QFileInfoList entries = entriesOf(_localDir + localPath);
    for (const QFileInfo &info : entries) {
        const QString childLocal = childOf(localPath, info.fileName());
        const QString childRecord = childOf(recordPath, info.fileName());
        if (info.isDir() && !info.isSymLink()) {
            // The recursive call stands before "&& ok" so that an earlier failure does not stop
            // the rest from being removed.
            if (isKnownFolder(childRecord))
                ok = removeKnownContent(childLocal, childRecord) && ok;
            else
                keep(childLocal);
            continue;
        }
        bool changed = false;
        if (mayRemoveFile(childLocal, childRecord, &changed)) {
            ok = removeEntry(childLocal, childRecord, false) && ok;
            continue;
        }
        keep(childLocal);
        if (changed)
            _changedFiles.append(childRecord);
    }
    // A kept or unremovable entry anywhere below still fills this folder, so rmdir is not tried
    // and adds no second error.
    if (!ok || _kept.size() != keptBefore)
        return ok;
    return removeEntry(localPath, recordPath, true);
}

bool KnownLocalRemover::removeFolder(const QString &localPath, const QString &recordPath)
{
    if (_moveToTrash && allKnown(localPath, recordPath)) {
        // Nothing to keep: the folder goes to the trash whole, as the user would find it.
        QString error;
        if (!FileSystem::moveToTrash(_localDir + localPath, &error)) {
            _errors.append(error);
            return false;
        }
        // One entry stands for the whole tree here: the items below the folder are not listed
        // separately.
        _removed.append(qMakePair(recordPath, true));
        return true;
    }
    return removeKnownContent(localPath, recordPath);
}

bool KnownLocalRemover::removeFile(const QString &localPath, const QString &recordPath)
{
    bool changed = false;
    if (mayRemoveFile(localPath, recordPath, &changed))
        return removeEntry(localPath, recordPath, false);
    keep(localPath);
    if (changed)
        _changedFiles.append(recordPath);
    return true;
}

} // namespace SKV
