// SPDX-License-Identifier: GPL-2.0-or-later
#include "mounttablewatcher.h"

#include "mountidentity.h"
#include "mounttable.h"

#include <QDir>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace SKV {

Q_LOGGING_CATEGORY(lcMountTable, "corvane.gui.mounttable", QtInfoMsg)

MountTableWatcher::MountTableWatcher(QObject *parent)
    : QObject(parent)
{
    // The kernel marks the table with a priority event after each change.
    _fd = ::open(MountTable::tablePath(), O_RDONLY | O_CLOEXEC);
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
    // Whole lines, whose ids change with every mount made again.
    const MountTable table = MountTable::read();
    for (const MountTable::Mount &mount : table.mounts()) {
        if (mount.mountPoint == root)
            result += QLatin1Char('\n') + QString::fromUtf8(mount.line);
    }
    for (const MountTable::Mount &mount : table.below(root))
        result += QLatin1Char('\n') + QString::fromUtf8(mount.line);
    return result;
}

} // namespace SKV
