// SPDX-License-Identifier: GPL-2.0-or-later
#include "mountnamespace.h"

#include <QFile>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace SKV {
namespace Test {

namespace {

// Gives the calling process its own mount namespace and mounts or unmounts inside it.
// enterMountNamespace() must have succeeded before the other three are called, since they act on
// whatever namespace the process is in.
bool writeProcFile(const char *path, const QByteArray &content)
{
    QFile file{QString::fromLatin1(path)};
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

bool enterMountNamespace()
{
    if (unshare(CLONE_NEWNS) != 0) {
        // Read before unshare(): inside a new user namespace the ids are unmapped and would read
        // as the overflow id.
        const QByteArray uid = QByteArray::number(getuid());
        const QByteArray gid = QByteArray::number(getgid());
        // An unprivileged process may write gid_map only after setgroups is denied. User 1000
        // writes "0 1000 1", which makes that one user root inside.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !writeProcFile("/proc/self/setgroups", "deny")
            || !writeProcFile("/proc/self/uid_map", "0 " + uid + " 1")
            || !writeProcFile("/proc/self/gid_map", "0 " + gid + " 1"))
            return false;
    }
    // Nothing mounted here may reach the namespace the test runs in.
    return mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool bindMount(const QString &from, const QString &to)
{
    return mount(QFile::encodeName(from).constData(), QFile::encodeName(to).constData(), nullptr, MS_BIND, nullptr)
        == 0;
}

bool unmount(const QString &mountPoint)
{
    // MNT_DETACH takes the mount out of the tree at once, even while files on it are open.
    return umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH) == 0;
}

bool mountTmpfs(const QString &at)
{
    return mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", 0, "size=16m") == 0;
}

} // namespace Test
} // namespace SKV
