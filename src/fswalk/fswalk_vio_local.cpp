// SPDX-License-Identifier: GPL-2.0-or-later
#include "fswalk_vio_local.h"

#include "vfs.h"

#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

fswalk_vio_fault_hook &faultHook()
{
    static fswalk_vio_fault_hook hook;
    return hook;
}

// True, with errno set, when a test wants the call on path to fail.
bool injectedFault(const QByteArray &path, const char *call)
{
    const auto &hook = faultHook();
    if (!hook)
        return false;
    const int error = hook(path, call);
    if (error == 0)
        return false;
    errno = error;
    return true;
}

// statx also tells the mount, which a bind mount of the same file system changes alone.
int statxIntoEntry(int dirFd, const char *path, int flags, fswalk_file_stat_s *buf)
{
    struct statx sx;
    // Like lstat: neither a link nor an automount point is followed.
    if (::statx(dirFd, path, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_MNT_ID, &sx) < 0)
        return -1;
    buf->type = itemTypeFromMode(sx.stx_mode);
    buf->modtime = sx.stx_mtime.tv_sec;
    buf->size = qint64(sx.stx_size);
    buf->inode = sx.stx_ino;
    buf->device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    buf->mountId = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
    return 0;
}

int lstatIntoEntry(const QByteArray &encodedPath, fswalk_file_stat_s *buf)
{
    if (injectedFault(encodedPath, "lstat"))
        return -1;
    return statxIntoEntry(AT_FDCWD, encodedPath.constData(), 0, buf);
}

bool isDotOrDotDot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

} // namespace

fswalk_vio_handle_t *fswalk_vio_local_opendir(const QString &name)
{
    const QByteArray dirName = QFile::encodeName(name);
    if (injectedFault(dirName, "opendir"))
        return nullptr;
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
    if (injectedFault(handle->path, "readdir"))
        return {};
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

    if (lstatIntoEntry(fullPath, entry.get()) < 0) {
        // Gone since it was listed: nothing to report. Any other failure is kept, so that an
        // entry the system cannot show now is never taken for one that is gone.
        if (errno != ENOENT)
            entry->statError = errno;
        entry->type = FsWalkEnums::ItemTypeSkip;
        errno = 0;
        return entry;
    }

    if (vfs)
        vfs->statTypeVirtualFile(entry.get(), &handle->path);
    return entry;
}

int fswalk_vio_local_stat(const QString &path, fswalk_file_stat_s *buf)
{
    return lstatIntoEntry(QFile::encodeName(path), buf);
}

int fswalk_vio_local_dirstat(fswalk_vio_handle_t *handle, fswalk_file_stat_s *buf)
{
    return statxIntoEntry(dirfd(handle->dh), "", AT_EMPTY_PATH, buf);
}

void fswalk_vio_local_set_fault_hook(fswalk_vio_fault_hook hook)
{
    faultHook() = std::move(hook);
}

int c_utimes(const QString &path, const struct timeval times[2])
{
    return utimes(QFile::encodeName(path).constData(), times);
}
