// SPDX-License-Identifier: GPL-2.0-or-later
#include "filesystembase.h"

#include "asserts.h"
#include "result.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QUrl>

#include <algorithm>
#include <set>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace SKV {

Q_LOGGING_CATEGORY(lcFileSystem, "corvane.sync.filesystem", QtInfoMsg)

namespace FileSystem {

namespace {

constexpr char trashInfoSuffix[] = ".trashinfo";
constexpr char trashDateFormat[] = "yyyy-MM-ddThh:mm:ss";

QString tr(const char *text)
{
    return QCoreApplication::translate("FileSystem", text);
}

QString homeTrashPath()
{
    const QString xdgDataHome = QFile::decodeName(qgetenv("XDG_DATA_HOME"));
    if (xdgDataHome.isEmpty())
        return QDir::homePath() + QStringLiteral("/.local/share/Trash/");
    return xdgDataHome + QStringLiteral("/Trash/");
}

// Also counts dangling links, which a plain exists() misses but which still hold the name.
bool nameTaken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The first of N, N.1, N.2, ... free both among the trashed files and their information files,
// so that an item and its information file always share one name.
QString freeTrashName(const QString &filesDir, const QString &infoDir, const QString &name)
{
    const auto isFree = [&](const QString &candidate) {
        return !nameTaken(filesDir + candidate) && !nameTaken(infoDir + candidate + QLatin1String(trashInfoSuffix));
    };
    if (isFree(name))
        return name;
    for (int counter = 1;; ++counter) {
        const QString candidate = name + QLatin1Char('.') + QString::number(counter);
        if (isFree(candidate))
            return candidate;
    }
}

// A plain rename that never overwrites: items on another file system than the trash are
// refused rather than copied.
bool renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray fromName = QFile::encodeName(from);
    const QByteArray toName = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, fromName.constData(), AT_FDCWD, toName.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the no-replace flag: the name was found free just before.
    return ::rename(fromName.constData(), toName.constData()) == 0;
}

void writeTrashInfo(const QString &infoPath, const QString &originalPath)
{
    QFile infoFile(infoPath);
    if (!infoFile.open(QIODevice::ReadWrite)) {
        qCWarning(lcFileSystem) << "Could not write trash information file" << infoPath << infoFile.errorString();
        return;
    }
    const QByteArray content = QByteArrayLiteral("[Trash Info]\nPath=")
        + QUrl::toPercentEncoding(originalPath, QByteArrayLiteral("~_-./")) + QByteArrayLiteral("\nDeletionDate=")
        + QDateTime::currentDateTime().toString(QLatin1String(trashDateFormat)).toLocal8Bit()
        + QByteArrayLiteral("\n");
    infoFile.write(content);
}

} // namespace

QFileDevice::Permissions defaultWritePermissions()
{
    static const QFileDevice::Permissions permissions = [] {
        QFileDevice::Permissions result = QFileDevice::WriteUser;
        // The mask can only be read by setting it; put it back at once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (!(mask & S_IWGRP))
            result |= QFileDevice::WriteGroup;
        if (!(mask & S_IWOTH))
            result |= QFileDevice::WriteOther;
        return result;
    }();
    return permissions;
}

void setFileHidden(const QString &, bool)
{
}

bool setFileReadOnly(const QString &filename, bool readonly)
{
    QFile file(filename);
    QFileDevice::Permissions permissions = file.permissions() & ~allWritePermissions;
    if (!readonly)
        permissions |= defaultWritePermissions();
    return file.setPermissions(permissions);
}

bool setFileReadOnlyWeak(const QString &filename, bool readonly)
{
    // The owner's write bit alone decides: one stat(2), where QFile's permissions also ask access(2).
    struct stat info;
    if (!readonly && ::stat(QFile::encodeName(filename).constData(), &info) == 0 && (info.st_mode & S_IWUSR))
        return true;
    return setFileReadOnly(filename, readonly);
}

void setFolderMinimumPermissions(const QString &)
{
}

bool rename(const QString &originFileName, const QString &destinationFileName, QString *errorString)
{
    QFile orig(originFileName);
    if (orig.rename(destinationFileName))
        return true;
    const QString error = orig.errorString();
    qCWarning(lcFileSystem) << "Error renaming file" << originFileName << "to" << destinationFileName
                            << "failed: " << error;
    if (errorString)
        *errorString = error;
    return false;
}

bool uncheckedRenameReplace(const QString &originFileName, const QString &destinationFileName, QString *errorString)
{
    SKV_ASSERT(errorString);
    // rename(2) swaps the target in one step: there is never a moment without a file there,
    // and on failure the old target is untouched.
    const QByteArray from = QFile::encodeName(originFileName);
    const QByteArray to = QFile::encodeName(destinationFileName);
    if (::rename(from.constData(), to.constData()) == 0)
        return true;
    const QString error = qt_error_string(errno);
    qCWarning(lcFileSystem) << "Renaming temp file to final failed: " << error;
    if (errorString)
        *errorString = error;
    return false;
}

bool openAndSeekFileSharedRead(QFile *file, QString *errorString, qint64 seek)
{
    if (errorString)
        errorString->clear();
    if (file->open(QFile::ReadOnly) && file->seek(seek))
        return true;
    if (errorString)
        *errorString = file->errorString();
    return false;
}

bool fileExists(const QString &filename, const QFileInfo &fileInfo)
{
    if (fileInfo.filePath() == filename)
        return fileInfo.exists();
    return QFileInfo::exists(filename);
}

bool remove(const QString &fileName, QString *errorString)
{
    QFile file(fileName);
    if (file.remove())
        return true;
    if (errorString)
        *errorString = file.errorString();
    return false;
}

bool moveToTrash(const QString &filename, QString *errorString)
{
    SKV_ASSERT(errorString);
    const QString trashPath = homeTrashPath();
    const QString filesDir = trashPath + QStringLiteral("files/");
    const QString infoDir = trashPath + QStringLiteral("info/");
    if (!QDir().mkpath(filesDir) || !QDir().mkpath(infoDir)) {
        if (errorString)
            *errorString = tr("Could not make directories in trash");
        return false;
    }

    // Without the trailing "/" of a folder path the item would have no name.
    const QFileInfo item(QDir::cleanPath(filename));
    const QString trashName = freeTrashName(filesDir, infoDir, item.fileName());
    const QString target = filesDir + trashName;
    if (!renameNoReplace(item.absoluteFilePath(), target)) {
        if (errorString)
            *errorString = tr("Could not move \"%1\" to \"%2\"").arg(item.absoluteFilePath(), target);
        return false;
    }
    writeTrashInfo(infoDir + trashName + QLatin1String(trashInfoSuffix), item.absoluteFilePath());
    return true;
}

namespace {

bool isNumber(const char *name)
{
    return std::isdigit(static_cast<unsigned char>(name[0]));
}

// The access mode in /proc/<pid>/fdinfo/<fd> ("flags:" in octal).
bool fdWrites(const QByteArray &fdInfoPath)
{
    QFile info(QFile::decodeName(fdInfoPath));
    if (!info.open(QIODevice::ReadOnly))
        return false;
    // Files in /proc report no size: read until the read itself ends.
    const QList<QByteArray> lines = info.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("flags:"))
            continue;
        const long flags = std::strtol(line.constData() + 6, nullptr, 8);
        return (flags & O_ACCMODE) != O_RDONLY;
    }
    return false;
}

// A file by the numbers stat gives for it.
struct FileId
{
    dev_t device;
    ino_t inode;
    bool operator<(const FileId &other) const
    {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};
using FileIds = std::set<FileId>;

// The inode field of a line of /proc/<pid>/maps when the mapping is writable and shared, else
// 0: "start-end perms offset major:minor inode path". Most lines go without being split.
ino_t writableSharedInode(const QByteArray &line)
{
    const int perms = line.indexOf(' ') + 1;
    if (perms <= 0 || perms + 4 > line.size() || line.at(perms + 1) != 'w' || line.at(perms + 3) != 's')
        return 0;
    int field = perms;
    for (int skip = 0; skip < 3; ++skip) { // perms, offset, device
        field = line.indexOf(' ', field);
        if (field < 0)
            return 0;
        ++field;
    }
    return ino_t(std::strtoull(line.constData() + field, nullptr, 10));
}

// Which of the files one writable shared mapping line maps. Such a mapping outlives the
// descriptor it was made from and writes to the file by itself. The device there is the one of
// the file system's super block, which some file systems do not report to stat; the file then
// counts by the path the kernel shows for it.
Optional<FileId> mapsLineFile(const QByteArray &line, ino_t inode, const FileIds &files)
{
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 5)
        return {};
    const QList<QByteArray> majorMinor = fields.at(3).split(':');
    if (majorMinor.size() == 2) {
        bool majorOk = false;
        bool minorOk = false;
        const uint mapMajor = majorMinor.at(0).toUInt(&majorOk, 16);
        const uint mapMinor = majorMinor.at(1).toUInt(&minorOk, 16);
        const FileId id{makedev(mapMajor, mapMinor), inode};
        if (majorOk && minorOk && files.count(id))
            return id;
    }
    // The path starts at the first "/" after the inode; it may hold blanks.
    const int pathStart = line.indexOf('/');
    if (pathStart < 0)
        return {};
    struct stat target;
    const QByteArray path = line.mid(pathStart);
    if (::stat(path.constData(), &target) != 0 || target.st_ino != inode || !files.count({target.st_dev, inode}))
        return {};
    return FileId{target.st_dev, inode};
}

void findInMaps(const QByteArray &processDir, const FileIds &files, const std::set<ino_t> &inodes, FileIds *found)
{
    QFile maps(QFile::decodeName(processDir + "/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return;
    // Files in /proc report no size: read until the read itself ends.
    const QByteArray content = maps.readAll();
    for (int start = 0; start < content.size();) {
        int end = content.indexOf('\n', start);
        if (end < 0)
            end = content.size();
        const QByteArray line = QByteArray::fromRawData(content.constData() + start, end - start);
        start = end + 1;
        const ino_t inode = writableSharedInode(line);
        if (inode == 0 || !inodes.count(inode))
            continue;
        if (const auto file = mapsLineFile(line, inode, files))
            found->insert(*file);
    }
}

void findInFds(const QByteArray &processDir, const FileIds &files, FileIds *found)
{
    DIR *fds = ::opendir(QByteArray(processDir + "/fd").constData());
    if (!fds)
        return; // gone meanwhile, or not ours to see
    while (const dirent *fd = ::readdir(fds)) {
        if (!isNumber(fd->d_name))
            continue;
        struct stat target;
        const QByteArray link = processDir + "/fd/" + fd->d_name;
        if (::stat(link.constData(), &target) != 0)
            continue;
        const FileId id{target.st_dev, target.st_ino};
        if (files.count(id) && !found->count(id) && fdWrites(processDir + "/fdinfo/" + fd->d_name))
            found->insert(id);
    }
    ::closedir(fds);
}

// Looks through the open descriptors and the shared mappings of every process this one may
// see (its own included), once for all the files. Processes of other users stay hidden to an
// ordinary user; they cannot write the files anyway unless their permissions let them. Empty
// when /proc cannot be read.
Optional<FileIds> scanProc(const FileIds &files)
{
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return {};
    std::set<ino_t> inodes;
    for (const FileId &file : files)
        inodes.insert(file.inode);
    FileIds found;
    while (found.size() < files.size()) {
        const dirent *process = ::readdir(proc);
        if (!process)
            break;
        if (!isNumber(process->d_name))
            continue;
        const QByteArray processDir = QByteArray("/proc/") + process->d_name;
        findInFds(processDir, files, &found);
        findInMaps(processDir, files, inodes, &found);
    }
    ::closedir(proc);
    return found;
}

// Without /proc: a write lease is refused exactly while anyone holds the file open (readers
// too, so this errs on the safe side).
bool leaseRefused(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool refused = ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0 && (errno == EAGAIN || errno == EBUSY);
    if (!refused)
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    return refused;
}

} // namespace

bool isFileLocked(const QString &fileName)
{
    return !filesOpenForWriting({fileName}).isEmpty();
}

QSet<QString> filesOpenForWriting(const QStringList &fileNames)
{
    // Whatever a process writes to a file that gets replaced is lost: open for writing is locked.
    QHash<QString, FileId> ids;
    FileIds files;
    for (const QString &fileName : fileNames) {
        struct stat info;
        if (::stat(QFile::encodeName(fileName).constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        ids.insert(fileName, {info.st_dev, info.st_ino});
        files.insert({info.st_dev, info.st_ino});
    }
    QSet<QString> result;
    if (files.empty())
        return result;
    const Optional<FileIds> found = scanProc(files);
    for (auto it = ids.cbegin(); it != ids.cend(); ++it) {
        if (found ? found->count(it.value()) > 0 : leaseRefused(QFile::encodeName(it.key())))
            result.insert(it.key());
    }
    return result;
}

bool isLnkFile(const QString &filename)
{
    return filename.endsWith(QLatin1String(".lnk"));
}

bool isJunction(const QString &)
{
    return false;
}

QString longWinPath(const QString &inpath)
{
    return inpath;
}

bool isExcludeFile(const QString &filePath)
{
    return filePath.compare(QLatin1String(".sync-exclude.lst"), Qt::CaseInsensitive) == 0
        || filePath.compare(QLatin1String("exclude.lst"), Qt::CaseInsensitive) == 0
        || filePath.endsWith(QLatin1String("/.sync-exclude.lst"), Qt::CaseInsensitive)
        || filePath.endsWith(QLatin1String("/exclude.lst"), Qt::CaseInsensitive);
}

} // namespace FileSystem
} // namespace SKV
