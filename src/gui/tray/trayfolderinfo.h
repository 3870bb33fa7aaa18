// SPDX-License-Identifier: GPL-2.0-or-later
// One entry of a tray user's folder menu: the account's own sync folder or a group vault.
// A value type; lists of it reach QML as QVariantList.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

namespace SKV {

class TrayFolderInfo
{
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString parentPath MEMBER parentPath)
    Q_PROPERTY(QString fullPath MEMBER fullPath)
    Q_PROPERTY(bool isGroupVault READ isGroupVault CONSTANT)

public:
    enum FolderType {
        LocalFolder = 0,
        GroupVault = 1,
    };
    Q_ENUM(FolderType)

    TrayFolderInfo() = default;
    TrayFolderInfo(const QString &name, const QString &parentPath, const QString &fullPath, FolderType folderType)
        : name(name)
        , parentPath(parentPath)
        , fullPath(fullPath)
        , folderType(folderType)
    {
    }

    bool isGroupVault() const { return folderType == GroupVault; }

    QString name;
    QString parentPath;
    QString fullPath;
    FolderType folderType = LocalFolder;
};

} // namespace SKV

Q_DECLARE_METATYPE(SKV::TrayFolderInfo)
