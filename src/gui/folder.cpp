// SPDX-License-Identifier: GPL-2.0-or-later
#include "folder.h"

#include <QDir>
#include <QLoggingCategory>

namespace SKV {

Q_LOGGING_CATEGORY(lcFolder, "corvane.gui.folder", QtInfoMsg)

Folder::Folder(const QString &path, QObject *parent)
    : QObject(parent)
    , _path(path)
{
}

QString Folder::cleanPath() const
{
    return QDir::cleanPath(_path);
}

void Folder::implicitlyHydrateFile(const QString &relativepath)
{
    qCInfo(lcFolder) << "Hydrating" << relativepath << "is not built yet";
}

} // namespace SKV
