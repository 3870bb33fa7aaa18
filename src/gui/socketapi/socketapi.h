// SPDX-License-Identifier: GPL-2.0-or-later
// The local socket server that file managers talk to (file status, share and activity
// requests). The folder manager owns it.
// For now it does not listen: the file-manager protocol is not built yet.
#pragma once

#include "syncfilestatus.h"

#include <QObject>
#include <QString>

namespace SKV {

class Folder;

class SocketApi : public QObject
{
    Q_OBJECT
public:
    explicit SocketApi(QObject *parent = nullptr);
    ~SocketApi() override;

public Q_SLOTS:
    void broadcastStatusPushMessage(const QString &systemPath, SKV::SyncFileStatus fileStatus);
    void slotRegisterPath(const QString &alias);
    void slotUnregisterPath(const QString &alias);
    void slotUpdateFolderView(SKV::Folder *folder);

Q_SIGNALS:
    void shareCommandReceived(const QString &localPath);
    void fileActivityCommandReceived(const QString &localPath);
};

} // namespace SKV
