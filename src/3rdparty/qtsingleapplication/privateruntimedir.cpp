// SPDX-License-Identifier: GPL-2.0-or-later
#include "privateruntimedir.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace SharedTools {

// Settles on one folder and returns its path only once it exists, belongs to this user and has no
// access bits for others. The uid in the fallback name keeps users apart in the shared temporary
// folder.
static QString folderPath(const QString &name)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return QFile::decodeName(runtime) + QLatin1Char('/') + name;
    return QDir::tempPath() + QLatin1Char('/') + name + QLatin1Char('-') + QString::number(::getuid());
}

QString privateRuntimeDir(const QString &name)
{
    const QString path = folderPath(name);
    const QByteArray native = QFile::encodeName(path);

    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        qWarning("Cannot create the private folder %s: %s", native.constData(), std::strerror(errno));
        return QString();
    }
    struct stat st;
    // lstat() does not follow a symbolic link, so a link under this name is refused even when it
    // leads to a folder of this user.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        qWarning("Refusing the private folder %s: not a folder owned by this user", native.constData());
        return QString();
    }
    // An existing folder may be wider than 0700: 0755 & 077 leaves 055, so it is narrowed.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        qWarning("Cannot restrict the private folder %s: %s", native.constData(), std::strerror(errno));
        return QString();
    }
    return path;
}

} // namespace SharedTools
