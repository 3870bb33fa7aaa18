// SPDX-License-Identifier: GPL-2.0-or-later
#include "filepermissions.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <dirent.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace SKV {
namespace Test {

namespace {

// Finds out by trial whether file mode bits bind the calling thread, after root's capabilities to
// bypass them are dropped; the dropping reports no result, so the probe alone decides the answer.
void dropAccessOverride()
{
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] {};
    if (syscall(SYS_capget, &header, data) != 0)
        return;
    // Clears the bits in the effective set only; the permitted set is written back as it was read.
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    syscall(SYS_capset, &header, data);
}

bool permissionsBind()
{
    QTemporaryDir dir;
    const QByteArray path = dir.path().toLocal8Bit();
    if (chmod(path.constData(), 0) != 0)
        return false;
    // Not access(): it judges by the real user, which gets root's overrides back.
    DIR *dh = opendir(path.constData());
    const bool denied = !dh;
    if (dh)
        closedir(dh);
    // Gives the owner access again before QTemporaryDir cleans up the directory.
    chmod(path.constData(), 0700);
    return denied;
}

} // namespace

bool obeyFilePermissions()
{
    if (geteuid() == 0)
        dropAccessOverride();
    return permissionsBind();
}

} // namespace Test
} // namespace SKV
