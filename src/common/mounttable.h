// SPDX-License-Identifier: GPL-2.0-or-later
// The mounts this process sees, read at once from the kernel's table and parsed in one place,
// so that the disk identity, the mounts below a folder, the mount watcher and the case probe
// agree on what a mount is. A plain value: whoever asks reads a fresh one.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

namespace SKV {

class MountTable
{
public:
    struct Mount
    {
        quint64 id = 0; // reused by the kernel once the mount is gone
        QString device; // "major:minor"
        QString root; // the folder of the file system shown at the mount point
        QString mountPoint; // absolute
        QString type;
        QString source; // a device, an image, a share, or whatever name a daemon gave
        QByteArray line; // as the table gives it
    };

    // Empty where the table cannot be read.
    static MountTable read();
    static MountTable parse(const QByteArray &text);
    // The file the kernel keeps the table in; it marks a change with a priority event.
    static const char *tablePath();

    const QVector<Mount> &mounts() const { return _mounts; }
    // The mount an existing path lies on, by the id the kernel gives for the path itself, so
    // that stacked and hidden mounts need no guessing from names. Null where unknown.
    const Mount *mountOf(const QString &path) const;
    // The mounts whose mount point lies strictly below the folder (an absolute, clean path).
    QVector<Mount> below(const QString &folder) const;

    // The id of the mount the path lies on (0 where unknown); unique where the kernel gives one
    // that is never handed out again, else the table's id.
    static quint64 lastingMountId(const QString &path);
    // A path field of the table with its octal escapes ("\040" for a space) decoded.
    static QByteArray decodeField(const QByteArray &field);

private:
    QVector<Mount> _mounts;
};

} // namespace SKV
