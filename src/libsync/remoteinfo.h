// SPDX-License-Identifier: GPL-2.0-or-later
// One child of a server folder as a discovery listing reports it. A plain value; the
// directory job keeps it in its merge table and the analyses read it.
#pragma once

#include "remotepermissions.h"
#include "syncfileitem.h"

#include <QByteArray>
#include <QString>

namespace SKV {

struct RemoteInfo
{
    // A null name makes the record invalid.
    QString name;
    QByteArray etag;
    QByteArray fileId;
    QByteArray checksumHeader;
    RemotePermissions remotePerm;
    qint64 modtime = 0;
    // -1 when the server sent no length; 0 for folders.
    qint64 size = 0;
    qint64 sizeOfFolder = 0;
    bool isDirectory = false;
    bool e2eEncrypted = false;
    // Path under the encrypted name, relative to the WebDAV root, without a leading "/".
    QString e2eMangledName;
    bool sharedByMe = false;

    QString directDownloadUrl;
    QString directDownloadCookies;

    SyncFileItem::LockStatus locked = SyncFileItem::UnlockedItem;
    QString lockOwnerDisplayName;
    QString lockOwnerId;
    SyncFileItem::LockOwnerType lockOwnerType = SyncFileItem::UserLock;
    QString lockEditorApp;
    qint64 lockTime = 0;
    qint64 lockTimeout = 0;

    bool isValid() const { return !name.isNull(); }
    bool isE2eEncrypted() const { return e2eEncrypted; }
};

} // namespace SKV

Q_DECLARE_METATYPE(SKV::RemoteInfo)
