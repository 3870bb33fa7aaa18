// SPDX-License-Identifier: GPL-2.0-or-later
#include "socketapi.h"

#include <QLoggingCategory>

namespace SKV {

Q_LOGGING_CATEGORY(lcSocketApi, "corvane.gui.socketapi", QtInfoMsg)

SocketApi::SocketApi(QObject *parent)
    : QObject(parent)
{
    qCInfo(lcSocketApi) << "The file-manager socket is not built yet; not listening";
}

SocketApi::~SocketApi() = default;

void SocketApi::broadcastStatusPushMessage(const QString &systemPath, SyncFileStatus fileStatus)
{
    Q_UNUSED(systemPath)
    Q_UNUSED(fileStatus)
}

void SocketApi::slotRegisterPath(const QString &alias)
{
    qCInfo(lcSocketApi) << "Register path" << alias;
}

void SocketApi::slotUnregisterPath(const QString &alias)
{
    qCInfo(lcSocketApi) << "Unregister path" << alias;
}

void SocketApi::slotUpdateFolderView(Folder *folder)
{
    Q_UNUSED(folder)
}

} // namespace SKV
