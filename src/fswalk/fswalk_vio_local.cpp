// SPDX-License-Identifier: GPL-2.0-or-later
#include "fswalk_vio_local.h"

#include "vfs.h"

#include <QFile>
#include <QLoggingCategory>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>

Q_LOGGING_CATEGORY(lcFsWalkVIOLocal, "corvane.sync.fswalk.vio_local", QtInfoMsg)

struct fswalk_vio_handle_t
{
    DIR *dh = nullptr;
    QByteArray path;
};

namespace {

ItemType itemTypeFromMode(mode_t mode)
{
    if (S_ISDIR(mode))
        return FsWalkEnums::ItemTypeDirectory;
    if (S_ISREG(mode))
        return FsWalkEnums::ItemTypeFile;
    // Sockets cannot be synced either; they are reported like links so that discovery
    // treats them the same way.
    if (S_ISLNK(mode) || S_ISSOCK(mode))
        return FsWalkEnums::ItemTypeSoftLink;
    return FsWalkEnums::ItemTypeSkip;
}

int lstatIntoEntry(const QByteArray &encodedPath, fswalk_file_stat_s *buf)
{
    struct stat sb;
    if (lstat(encodedPath.constData(), &sb) < 0)
        return -1;
    buf->type = itemTypeFromMode(sb.st_mode);
    buf->modtime = sb.st_mtime;
    buf->size = sb.st_size;
    buf->inode = sb.st_ino;
    return 0;
}

bool isDotOrDotDot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

} // namespace

fswalk_vio_handle_t *fswalk_vio_local_opendir(const QString &name)
{
    const QByteArray dirName = QFile::encodeName(name);
    DIR *dh = opendir(dirName.constData());
    if (!dh)
        return nullptr;
    auto *handle = new fswalk_vio_handle_t;
    handle->dh = dh;
    handle->path = dirName;
    return handle;
}

int fswalk_vio_local_closedir(fswalk_vio_handle_t *handle)
{
    Q_ASSERT(handle);
    const int rc = closedir(handle->dh);
    delete handle;
    return rc;
}

std::unique_ptr<fswalk_file_stat_s> fswalk_vio_local_readdir(fswalk_vio_handle_t *handle, SKV::Vfs *vfs)
{
    struct dirent *dirent = nullptr;
    do {
        dirent = readdir(handle->dh);
        if (!dirent)
            return {};
    } while (isDotOrDotDot(dirent->d_name));

    auto entry = std::make_unique<fswalk_file_stat_s>();
    const QByteArray rawName(dirent->d_name);
    entry->path = QFile::decodeName(rawName).toUtf8();
    // The exact bytes go to the operating system, whatever the decoding made of them.
    const QByteArray fullPath = handle->path + '/' + rawName;

    if (entry->path.isEmpty()) {
        entry->rawPath = fullPath;
        qCWarning(lcFsWalkVIOLocal) << "Invalid characters in file/directory name, please rename:"
                                    << rawName << handle->path;
        return entry;
    }

    // The record's own type is a hint only; lstat below decides.
    if (dirent->d_type == DT_DIR)
        entry->type = FsWalkEnums::ItemTypeDirectory;
    else if (dirent->d_type == DT_REG)
        entry->type = FsWalkEnums::ItemTypeFile;

    if (lstatIntoEntry(fullPath, entry.get()) < 0)
        entry->type = FsWalkEnums::ItemTypeSkip;

    if (vfs)
        vfs->statTypeVirtualFile(entry.get(), &handle->path);
    return entry;
}

int fswalk_vio_local_stat(const QString &path, fswalk_file_stat_s *buf)
{
    return lstatIntoEntry(QFile::encodeName(path), buf);
}

int c_utimes(const QString &path, const struct timeval times[2])
{
    return utimes(QFile::encodeName(path).constData(), times);
}
