// SPDX-License-Identifier: GPL-2.0-or-later
#include "casesensitivityprobe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryFile>
#include <QUuid>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace SKV {

Q_LOGGING_CATEGORY(lcCaseProbe, "corvane.sync.caseprobe", QtInfoMsg)

namespace {
// Hidden, and ending in one of the default list's temporary-file patterns, so that a run that
// happens to list the folder meanwhile leaves it alone. The letters give it a second spelling.
constexpr char probeTemplate[] = ".Vantora-Case-Probe-XXXXXX.tmp";

// File systems that tell every spelling apart unless a folder is marked case-folding.
constexpr unsigned long ext234Magic = 0xEF53;
constexpr unsigned long btrfsMagic = 0x9123683E;
constexpr unsigned long xfsMagic = 0x58465342;
constexpr unsigned long tmpfsMagic = 0x01021994;
constexpr unsigned long f2fsMagic = 0xF2F52010;
constexpr unsigned long overlayMagic = 0x794C7630;
#ifndef FS_CASEFOLD_FL
constexpr int FS_CASEFOLD_FL = 0x40000000;
#endif

std::function<void(const QString &)> &writtenHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

bool statPath(const QString &path, struct stat *result)
{
    return ::stat(QFile::encodeName(path).constData(), result) == 0;
}

// The other spelling read back by its own name: some FUSE file systems answer a read through
// the descriptor that wrote the file with zeros, so the mark is compared as it was written.
bool holdsMark(const QString &otherPath, const QByteArray &mark)
{
    QFile other(otherPath);
    return other.open(QIODevice::ReadOnly) && other.readAll() == mark;
}

// What the kind of file system says of the folder without writing to it (a read-only mount).
CaseSensitivityProbe::Answer fileSystemsOwnAnswer(const QString &folderPath)
{
    const QByteArray path = QFile::encodeName(folderPath);
    struct statfs info;
    if (::statfs(path.constData(), &info) != 0)
        return CaseSensitivityProbe::Answer::Unknown;
    switch (static_cast<unsigned long>(info.f_type)) {
    case ext234Magic:
    case btrfsMagic:
    case xfsMagic:
    case tmpfsMagic:
    case f2fsMagic:
    case overlayMagic:
        break;
    default:
        return CaseSensitivityProbe::Answer::Unknown;
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return CaseSensitivityProbe::Answer::Unknown;
    int flags = 0;
    const bool flagsRead = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    // Without the flags a folder may still be case-folding (ext4, f2fs, tmpfs can be).
    if (!flagsRead && static_cast<unsigned long>(info.f_type) != btrfsMagic
        && static_cast<unsigned long>(info.f_type) != xfsMagic)
        return CaseSensitivityProbe::Answer::Unknown;
    return (flags & FS_CASEFOLD_FL) ? CaseSensitivityProbe::Answer::CaseInsensitive
                                    : CaseSensitivityProbe::Answer::CaseSensitive;
}

CaseSensitivityProbe::Answer notProbed(const QString &folderPath, const QString &error)
{
    const auto answer = fileSystemsOwnAnswer(folderPath);
    qCWarning(lcCaseProbe) << "Could not probe the case sensitivity of" << folderPath << ":" << error
                           << (answer == CaseSensitivityProbe::Answer::Unknown ? "; unknown" : "; its file system tells");
    return answer;
}
} // namespace

void CaseSensitivityProbe::setWrittenHookForTests(std::function<void(const QString &)> hook)
{
    writtenHook() = std::move(hook);
}

CaseSensitivityProbe::Answer CaseSensitivityProbe::probe(const QString &folderPath)
{
    QTemporaryFile file(QDir(folderPath).filePath(QLatin1String(probeTemplate)));
    if (!file.open())
        return notProbed(folderPath, file.errorString());
    // A mark of this probe only, so that its other spelling can be told from a stray file.
    const QByteArray mark = QUuid::createUuid().toByteArray();
    if (file.write(mark) != mark.size() || !file.flush())
        return notProbed(folderPath, file.errorString());
    const QString name = file.fileName();
    if (writtenHook())
        writtenHook()(name);
    const QString otherCase = QFileInfo(name).dir().filePath(QFileInfo(name).fileName().toLower());

    struct stat created;
    struct stat found;
    if (!statPath(name, &created))
        return notProbed(folderPath, QStringLiteral("the probe file is gone"));
    // Another file that happens to carry the other spelling is not the one created. Some FUSE
    // file systems (exFAT, FAT) give each spelling an inode of its own: there the content tells.
    bool insensitive = false;
    if (statPath(otherCase, &found)) {
        insensitive = (found.st_dev == created.st_dev && found.st_ino == created.st_ino) || holdsMark(otherCase, mark);
    }
    qCInfo(lcCaseProbe) << "The file system of" << folderPath << "is"
                        << (insensitive ? "case-insensitive" : "case-sensitive");
    return insensitive ? Answer::CaseInsensitive : Answer::CaseSensitive;
}

} // namespace SKV
