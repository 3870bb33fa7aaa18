// SPDX-License-Identifier: GPL-2.0-or-later
#include "placeholderfile.h"

#include "filesystem.h"
#include "filesystembase.h"
#include "propagatedownloadfile.h"
#include "syncfileitem.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SKV {
namespace PlaceholderFile {

namespace {

// Checks whether a placeholder may take a path and builds it so that the path changes in a single
// rename. checkCreate() and checkDehydrate() only look and return a text when they refuse; write()
// makes the file, sets its time, lets the finisher mark it and moves it into place. Callers have
// to run the fitting check first, since write() tests nothing but the time and replaces what
// stands at the path.
QString translated(const char *text)
{
    return QCoreApplication::translate("SKV::Vfs", text);
}

// lstat() looks at the link itself, where stat() would follow it. A path that does not exist
// counts as no link.
bool isSymLink(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Truncating through a link would clobber its target, wherever that lies.
Result<void, QString> refuseSymLink(const QString &path, const SyncFileItem &item)
{
    if (!isSymLink(path))
        return {};
    return translated("Cannot create a placeholder because %1 is a symbolic link").arg(item._file);
}

// The error text is complete before unlink() runs, so a new errno from unlink() cannot replace the
// real cause.
Result<void, QString> failAndRemove(const QByteArray &temporaryPath, const QString &error)
{
    ::unlink(temporaryPath.constData());
    return error;
}

} // namespace

QString invalidModtimeError()
{
    return translated("Error updating metadata due to invalid modification time");
}

Result<void, QString> checkCreate(const QString &path, const SyncFileItem &item)
{
    if (item._modtime <= 0)
        return invalidModtimeError();
    if (auto refused = refuseSymLink(path, item); !refused)
        return refused;
    // A file of 0 or 1 byte passes unchecked, which lets an existing placeholder be replaced. One
    // of 500 bytes passes only if its size and time are the item's.
    if (QFileInfo::exists(path) && FileSystem::getSize(path) > 1
        && !FileSystem::verifyFileUnchanged(path, item._size, item._modtime)) {
        return QStringLiteral("Cannot create a placeholder because a file with the placeholder name already exist");
    }
    return {};
}

Result<void, QString> checkDehydrate(const QString &path, const SyncFileItem &item)
{
    if (auto refused = refuseSymLink(path, item); !refused)
        return refused;
    // The local file as discovery saw it: the item's size and time may already be a newer
    // server version's, which the placeholder then stands for.
    if (!FileSystem::verifyFileUnchanged(path, item._previousSize, item._previousModtime))
        return translated("The file %1 changed since the sync started and was not dehydrated").arg(item._file);
    return {};
}

Result<void, QString> write(const QString &path, qint64 modtime, const Finisher &finish, const QString &renameError)
{
    if (modtime <= 0)
        return invalidModtimeError();
    const QString temporaryPath = createDownloadTmpFileName(path);
    const QByteArray temporary = QFile::encodeName(temporaryPath);
    // A fresh name of our own: never an existing file, never through a link.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Nothing is removed here: with O_EXCL a name already taken makes open() fail, and that file
    // is not ours.
    if (fd < 0)
        return qt_error_string(errno);
    const bool written = ::write(fd, &content, 1) == 1;
    // Saved at once, because close() may overwrite errno before the text is made.
    const int writeErrno = errno;
    // close() stands first so that it runs even after a failed write. Its own failure counts too,
    // but an earlier write error is the one reported.
    if (::close(fd) != 0 || !written)
        return failAndRemove(temporary, qt_error_string(written ? errno : writeErrno));

    // Set after the write, which would change the time again, and before the rename, so the target
    // never shows a wrong time.
    if (!FileSystem::setModTime(temporaryPath, modtime))
        return failAndRemove(temporary, translated("Could not set the modification time of the placeholder"));
    if (finish) {
        // The finisher gets the temporary name; the target is still untouched, so its refusal
        // costs only the temporary file.
        if (auto marked = finish(temporaryPath); !marked)
            return failAndRemove(temporary, marked.error());
    }
    QString error;
    if (!FileSystem::uncheckedRenameReplace(temporaryPath, path, &error))
        return failAndRemove(temporary, renameError.isEmpty() ? error : renameError);
    return {};
}

} // namespace PlaceholderFile
} // namespace SKV
