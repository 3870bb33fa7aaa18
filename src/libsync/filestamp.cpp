// SPDX-License-Identifier: GPL-2.0-or-later
#include "filestamp.h"

#include <QFile>

#include <sys/stat.h>

namespace SKV {

// Fills the stamp from one stat() call, which follows links. Times become whole nanoseconds: 2 s
// plus 5 ns gives 2000000005.
FileStamp FileStamp::of(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    const auto nsec = [](const timespec &t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return {qint64(st.st_size), nsec(st.st_mtim), nsec(st.st_ctim), quint64(st.st_ino)};
}

} // namespace SKV
