// SPDX-License-Identifier: GPL-2.0-or-later
#include "discoverysinglelocaldirectoryjob.h"

#include "asserts.h"
#include "discoveryphase.h"
#include "fswalk_vio_local.h"

#include <QCoreApplication>
#include <QTextCodec>

#include <cerrno>
#include <cstring>

namespace SKV {

namespace {

// Reads one local folder in a single pass and turns its entries into LocalInfo records. run() ends
// with exactly one of finished(), finishedNonFatalError() or finishedFatalError(), and a list cut
// short by a read error is not handed out. Entries with undecodable names are reported on the way
// through childIgnored() and itemDiscovered() and are missing from the final list.
QTextCodec *utf8Codec()
{
    static QTextCodec *codec = QTextCodec::codecForName("UTF-8");
    return codec;
}

} // namespace

DiscoverySingleLocalDirectoryJob::DiscoverySingleLocalDirectoryJob(const AccountPtr &account, const QString &localPath,
    const QSharedPointer<Vfs> &vfs, QObject *parent)
    : QObject(parent)
    , _localPath(localPath)
    , _account(account)
    , _vfs(vfs)
{
    // Queued connections can carry the argument of finished() only if its type is registered under
    // this name.
    qRegisterMetaType<QVector<LocalInfo>>("QVector<SKV::LocalInfo>");
}

void DiscoverySingleLocalDirectoryJob::run()
{
    QString path = _localPath;
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);

    auto *handle = fswalk_vio_local_opendir(path);
    if (!handle) {
        // Saved at once, because logging and translating may change errno.
        const int error = errno;
        qCInfo(lcDiscovery) << "Error while opening directory" << path << error;
        if (error == EACCES) {
            Q_EMIT finishedNonFatalError(tr("Directory not accessible on client, permission denied"));
        } else if (error == ENOENT || error == ENOTDIR) {
            // A directory replaced by a file after its parent was listed is gone as a directory.
            Q_EMIT finishedFatalError(tr("Directory not found: %1").arg(path));
        } else {
            // Unreadable now (a mount whose daemon died, an I/O error): only this folder waits.
            Q_EMIT finishedNonFatalError(tr("Error while opening directory %1: %2").arg(path, QString::fromLocal8Bit(strerror(error))));
        }
        return;
    }

    fswalk_file_stat_s self;
    // If the folder's own stat fails, no child is marked as a mount point, as there is nothing to
    // compare with.
    const bool selfKnown = fswalk_vio_local_dirstat(handle, &self) == 0;

    QTextCodec *codec = utf8Codec();
    SKV_ASSERT(codec);
    QVector<LocalInfo> results;
    while (true) {
        // A null entry means either the end or an error, and only errno tells them apart. It is
        // cleared before each read, and nothing between the break and the test after the loop may
        // change it.
        errno = 0;
        auto entry = fswalk_vio_local_readdir(handle, _vfs.data());
        if (!entry)
            break;
        // A skipped type with a stat error is not dropped: it reaches the results with its
        // statError.
        if (entry->type == FsWalkEnums::ItemTypeSkip && entry->statError == 0)
            continue;

        // The reader keeps the raw bytes of names it could not decode; one it did decode with
        // replacement characters cannot be opened under that name either.
        const QByteArray rawName = entry->rawPath.isEmpty() ? entry->path : entry->rawPath.mid(entry->rawPath.lastIndexOf('/') + 1);
        // The state also reveals a sequence cut off at the end: a name ending in the lone byte
        // 0xC3 leaves remainingChars at 1.
        QTextCodec::ConverterState state;
        const QString name = codec->toUnicode(rawName.constData(), rawName.size(), &state);
        if (state.invalidChars > 0 || state.remainingChars > 0 || name.contains(QChar::ReplacementCharacter)) {
            Q_EMIT childIgnored(true);
            auto item = SyncFileItemPtr::create();
            item->_file = _relativePath.isEmpty() ? name : _relativePath + QLatin1Char('/') + name;
            item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_IGNORE;
            item->_status = SyncFileItem::NormalError;
            item->_errorString = tr("Filename encoding is not valid");
            Q_EMIT itemDiscovered(item);
            continue;
        }

        LocalInfo info;
        info.name = name;
        info.modtime = entry->modtime;
        info.size = entry->size;
        info.inode = entry->inode;
        info.type = entry->type;
        info.isDirectory = entry->type == FsWalkEnums::ItemTypeDirectory;
        info.isHidden = entry->isHidden;
        info.isVirtualFile = entry->type == FsWalkEnums::ItemTypeVirtualFile
            || entry->type == FsWalkEnums::ItemTypeVirtualFileDownload;
        info.isSymLink = entry->type == FsWalkEnums::ItemTypeSoftLink;
        info.statError = entry->statError;
        // Mount ids count only when both are known (not 0). With equal devices, ids 30 and 41 make
        // a mount point, while 0 and 41 do not.
        if (info.isDirectory && selfKnown
            && (entry->device != self.device || (entry->mountId && self.mountId && entry->mountId != self.mountId)))
            info.isMountPoint = true;
        results.append(info);
    }

    if (errno != 0) {
        const int error = errno;
        fswalk_vio_local_closedir(handle);
        qCWarning(lcDiscovery) << "readdir failed for file in " << path << " - errno: " << error;
        // What was not read is not gone: the folder waits as it is.
        Q_EMIT finishedNonFatalError(tr("Error while reading directory %1: %2").arg(path, QString::fromLocal8Bit(strerror(error))));
        return;
    }

    // By now all entries are read, so a failed close is only logged.
    errno = 0;
    if (fswalk_vio_local_closedir(handle) != 0 || errno != 0)
        qCWarning(lcDiscovery) << "closedir failed for file in " << path << " - errno: " << errno;

    Q_EMIT finished(results);
}

} // namespace SKV
