// SPDX-License-Identifier: GPL-2.0-or-later
#include "filesystem.h"

#include "filesystembase.h"
#include "fswalk_vio_local.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/time.h>

namespace SKV {

namespace {

// Answers questions about local files and changes them on disk, keeping no state between calls.
// The two change checks build on getSize(), which asks QFileInfo, and getModTime(), which asks the
// fswalk stat call first. Failures come back as return values and the caller decides what they
// mean. parseEtag() stands apart: it touches no file and works on header text alone.
constexpr qint64 compareBlockSize = 16384;

bool statEntry(const QString &path, fswalk_file_stat_s *entry)
{
    return fswalk_vio_local_stat(path, entry) == 0;
}

} // namespace

// Sizes are settled before any content is read. With two files of 20000 bytes the second pass
// reads 3616 bytes; the 12768 bytes behind them are left from the first block, which already
// compared equal. A file that cannot be opened counts as different.
bool FileSystem::fileEquals(const QString &fn1, const QString &fn2)
{
    QFile f1(fn1);
    QFile f2(fn2);
    if (!f1.open(QIODevice::ReadOnly) || !f2.open(QIODevice::ReadOnly)) {
        qCWarning(lcFileSystem) << "fileEquals: Failed to open " << fn1 << "or" << fn2;
        return false;
    }
    if (getSize(fn1) != getSize(fn2))
        return false;

    // Whole buffers are compared: both start zero-filled, and equal sizes mean a short last
    // read leaves the same stale tail in each.
    QByteArray buffer1(compareBlockSize, 0);
    QByteArray buffer2(compareBlockSize, 0);
    while (!f1.atEnd()) {
        f1.read(buffer1.data(), compareBlockSize);
        f2.read(buffer2.data(), compareBlockSize);
        if (buffer1 != buffer2)
            return false;
    }
    return true;
}

// A stat time of 0 is treated like a failed stat, and QFileInfo is asked instead. The entry is
// read only after statEntry() succeeded, as it is not initialised here.
qint64 FileSystem::getModTime(const QString &filename)
{
    fswalk_file_stat_s entry;
    if (statEntry(filename, &entry) && entry.modtime != 0)
        return entry.modtime;
    const qint64 result = Utility::qDateTimeToTime_t(QFileInfo(filename).lastModified());
    qCWarning(lcFileSystem) << "Could not get modification time for" << filename << "with fswalk, using QFileInfo:"
                            << result;
    return result;
}

bool FileSystem::setModTime(const QString &filename, qint64 modTime)
{
    struct timeval times[2];
    // Access and modification time both get this value, in whole seconds.
    times[0].tv_sec = times[1].tv_sec = modTime;
    times[0].tv_usec = times[1].tv_usec = 0;
    const int rc = c_utimes(filename, times);
    if (rc != 0) {
        qCWarning(lcFileSystem) << "Error setting mtime for" << filename << "failed: rc" << rc << ", errno:" << errno;
        return false;
    }
    return true;
}

// A plain comparison: unlike verifyFileUnchanged() it makes no exception for times that are zero
// or negative.
bool FileSystem::fileChanged(const QString &fileName, qint64 previousSize, qint64 previousMtime)
{
    return getSize(fileName) != previousSize || getModTime(fileName) != previousMtime;
}

bool FileSystem::verifyFileUnchanged(const QString &fileName, qint64 previousSize, qint64 previousMtime)
{
    // A file that is gone or unreadable cannot be vouched for.
    if (!QFileInfo(fileName).isReadable()) {
        qCInfo(lcFileSystem) << "File" << fileName << "has changed: it cannot be read any more";
        return false;
    }
    const qint64 actualSize = getSize(fileName);
    const qint64 actualMtime = getModTime(fileName);
    const bool sizeChanged = actualSize != previousSize && actualMtime > 0;
    // Times are compared only when both are known. With previousMtime 0 this stays false, and the
    // size alone decides.
    const bool mtimeChanged = actualMtime != previousMtime && actualMtime > 0 && previousMtime > 0;
    if (sizeChanged || mtimeChanged) {
        qCInfo(lcFileSystem) << "File" << fileName << "has changed:"
                             << "size: " << previousSize << "<->" << actualSize << ", mtime: " << previousMtime
                             << "<->" << actualMtime;
        return false;
    }
    return true;
}

qint64 FileSystem::getSize(const QString &filename)
{
    return QFileInfo(filename).size();
}

// Works depth first, so onDeleted hears of a folder's contents before the folder itself. True
// means that path itself is gone too.
bool FileSystem::removeRecursively(const QString &path, const std::function<void(const QString &, bool)> &onDeleted,
                                   QStringList *errors)
{
    bool allRemoved = true;
    // A link handed in as the tree itself is not descended into either; rmdir below refuses it.
    const bool isLink = QFileInfo(path).isSymLink();
    // Hidden and System bring in dot files, sockets and dangling links; one left behind would make
    // the rmdir below fail.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (!isLink && it.hasNext()) {
        const QString entryPath = it.next();
        const QFileInfo info = it.fileInfo();
        // isDir() follows links; a link is removed as itself and never descended into.
        if (info.isDir() && !info.isSymLink()) {
            // The recursive call stands first in the condition on purpose: after an earlier
            // failure it still runs, and the remaining subfolders are cleared as well.
            allRemoved = removeRecursively(path + QLatin1Char('/') + it.fileName(), onDeleted, errors) && allRemoved;
            continue;
        }
        QString removeError;
        if (FileSystem::remove(entryPath, &removeError)) {
            if (onDeleted)
                onDeleted(entryPath, false);
            continue;
        }
        if (errors) {
            errors->append(QCoreApplication::translate("FileSystem", "Error removing \"%1\": %2")
                               .arg(QDir::toNativeSeparators(entryPath), removeError));
        }
        qCWarning(lcFileSystem) << "Error removing " << entryPath << ':' << removeError;
        allRemoved = false;
    }
    // The entry that failed is already in errors, so the folders above it add no message of their
    // own.
    if (!allRemoved)
        return false;

    if (!QDir().rmdir(path)) {
        if (errors) {
            errors->append(QCoreApplication::translate("FileSystem", "Could not remove folder \"%1\"")
                               .arg(QDir::toNativeSeparators(path)));
        }
        qCWarning(lcFileSystem) << "Error removing folder" << path;
        return false;
    }
    if (onDeleted)
        onDeleted(path, true);
    return true;
}

// On failure *inode keeps its old value; the pointer must be valid.
bool FileSystem::getInode(const QString &filename, quint64 *inode)
{
    fswalk_file_stat_s entry;
    if (!statEntry(filename, &entry))
        return false;
    *inode = entry.inode;
    return true;
}

// The weak marker goes first, so that the quotes are then at both ends: W/"abc-gzip" becomes
// "abc-gzip", then "abc", then abc. A null header gives an empty result.
QByteArray parseEtag(const char *header)
{
    if (!header)
        return QByteArray();
    QByteArray arr = header;
    if (arr.startsWith("W/"))
        arr = arr.mid(2);
    arr.replace("-gzip", "");
    // The length test keeps a lone quote, which both starts and ends the text, from being cut.
    if (arr.length() >= 2 && arr.startsWith('"') && arr.endsWith('"'))
        arr = arr.mid(1, arr.length() - 2);
    return arr;
}

} // namespace SKV
