// SPDX-License-Identifier: GPL-2.0-or-later
#include "mounttablewatcher.h"

#include "mountidentity.h"
#include "mounttable.h"

#include <QDir>
#include <QLoggingCategory>
#include <QSet>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace SKV {

Q_LOGGING_CATEGORY(lcMountTable, "corvane.gui.mounttable", QtInfoMsg)

namespace {
// The mount point of one line of the table, empty for a line that is none.
QString mountPointOf(const QString &line)
{
    const MountTable table = MountTable::parse(line.toUtf8());
    return table.mounts().isEmpty() ? QString() : table.mounts().first().mountPoint;
}
} // namespace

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

QStringList MountTableWatcher::changedPlaces(const QString &folder, const QString &before, const QString &after)
{
    const QStringList was = before.split(QLatin1Char('\n'));
    const QStringList is = after.split(QLatin1Char('\n'));
    // The first line tells the mount the folder itself lies on.
    if (was.value(0) != is.value(0))
        return {QDir::cleanPath(folder)};
    const QSet<QString> wasLines(was.cbegin() + 1, was.cend());
    const QSet<QString> isLines(is.cbegin() + 1, is.cend());
    QSet<QString> places;
    for (const QString &line : (wasLines - isLines) + (isLines - wasLines)) {
        const QString mountPoint = mountPointOf(line);
        if (!mountPoint.isEmpty())
            places.insert(mountPoint);
    }
    QStringList result = places.values();
    result.sort();
    return result;
}

} // namespace SKV
