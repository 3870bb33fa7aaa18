// SPDX-License-Identifier: GPL-2.0-or-later
#include "mounttablewatcher.h"

#include "filesystemplace.h"
#include "mountidentity.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace SKV {

Q_LOGGING_CATEGORY(lcMountTable, "corvane.gui.mounttable", QtInfoMsg)

namespace {
const char mountTable[] = "/proc/self/mountinfo";
} // namespace

MountTableWatcher::MountTableWatcher(QObject *parent)
    : QObject(parent)
{
    // The kernel marks the table with a priority event after each change.
    _fd = ::open(mountTable, O_RDONLY | O_CLOEXEC);
    if (_fd < 0) {
        qCWarning(lcMountTable) << "Cannot watch the mount table:" << qt_error_string(errno);
        return;
    }
    _notifier = new QSocketNotifier(_fd, QSocketNotifier::Exception, this);
    connect(_notifier, &QSocketNotifier::activated, this, [this] {
        qCInfo(lcMountTable) << "The mount table changed";
        Q_EMIT changed();
    });
}

MountTableWatcher::~MountTableWatcher()
{
    delete _notifier;
    if (_fd >= 0)
        ::close(_fd);
}

QString MountTableWatcher::mountsAt(const QString &folder)
{
    const QString root = QDir::cleanPath(folder);
    QString result = MountIdentity::of(root);
    QFile file(QString::fromLatin1(mountTable));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    // id, parent id, major:minor, root, mount point, ...: whole lines, whose ids change with
    // every mount made again.
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        const QString mountPoint = QFile::decodeName(FileSystemPlace::decodeMountField(fields.at(4)));
        if (mountPoint == root || mountPoint.startsWith(root + QLatin1Char('/')))
            result += QLatin1Char('\n') + QString::fromUtf8(line);
    }
    return result;
}

} // namespace SKV
