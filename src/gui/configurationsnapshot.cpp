// SPDX-License-Identifier: GPL-2.0-or-later
#include "configurationsnapshot.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>

namespace SKV {

// Holds a file's bytes and permissions in memory and later puts them back. The path and the
// existed flag together carry the outcome of take(), and restore() acts on them: no path means do
// nothing, a path without the flag means remove the file, and both mean rewrite it.
Q_LOGGING_CATEGORY(lcConfigurationSnapshot, "corvane.gui.configurationsnapshot", QtInfoMsg)

ConfigurationSnapshot ConfigurationSnapshot::take(const QString &path)
{
    ConfigurationSnapshot snapshot;
    snapshot._path = path;
    QFile file(path);
    if (!file.exists())
        return snapshot;
    if (!file.open(QIODevice::ReadOnly)) {
        // Unreadable: it is left alone rather than replaced with nothing.
        qCWarning(lcConfigurationSnapshot) << "Cannot read" << path << file.errorString();
        return ConfigurationSnapshot();
    }
    snapshot._existed = true;
    snapshot._content = file.readAll();
    snapshot._permissions = file.permissions();
    return snapshot;
}

bool ConfigurationSnapshot::restore() const
{
    if (!isTaken())
        return true;
    if (!_existed) {
        if (!QFile::exists(_path) || QFile::remove(_path))
            return true;
        qCWarning(lcConfigurationSnapshot) << "Cannot remove" << _path;
        return false;
    }
    // QSaveFile writes to a temporary file that replaces the target on commit(), so a failed write
    // leaves the present file whole. The permissions follow last, on the file that is then in
    // place.
    QSaveFile file(_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(_content) != _content.size() || !file.commit()
        || !QFile::setPermissions(_path, _permissions)) {
        qCWarning(lcConfigurationSnapshot) << "Cannot write back" << _path << file.errorString();
        return false;
    }
    return true;
}

} // namespace SKV
