// SPDX-License-Identifier: GPL-2.0-or-later
// The configuration file as a start of the program found it: its bytes and mode, or that there
// was none. A refused command-line account set-up puts it back, so that it leaves nothing
// behind. A plain value; the set-up that may need it keeps a copy.
#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

namespace SKV {

class ConfigurationSnapshot
{
public:
    // Nothing taken: restore() changes nothing.
    ConfigurationSnapshot() = default;
    // Reads the file now.
    static ConfigurationSnapshot take(const QString &path);

    bool isTaken() const { return !_path.isEmpty(); }
    // Writes the file back as it was, or removes it when there was none; false when that fails.
    bool restore() const;

private:
    QString _path;
    bool _existed = false;
    QByteArray _content;
    QFileDevice::Permissions _permissions;
};

} // namespace SKV
