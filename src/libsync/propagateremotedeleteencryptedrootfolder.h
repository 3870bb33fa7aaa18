// SPDX-License-Identifier: GPL-2.0-or-later
// Deletes an encrypted folder whose own name is plain (the top of an encrypted tree): empties
// its metadata and deletes its known children under its lock, then clears its encrypted flag
// and deletes it. The remote delete job owns it.
#pragma once

#include "abstractpropagateremotedeleteencrypted.h"
#include "syncjournalfilerecord.h"

#include <QMap>

namespace SKV {

class PropagateRemoteDeleteEncryptedRootFolder : public AbstractPropagateRemoteDeleteEncrypted
{
    Q_OBJECT
public:
    using AbstractPropagateRemoteDeleteEncrypted::AbstractPropagateRemoteDeleteEncrypted;

    void start() override;

private:
    void slotFolderUnLockedSuccessfully(const QByteArray &folderId) override;
    void slotFolderEncryptedMetadataReceived(const QJsonDocument &json, int statusCode) override;

    void deleteNestedRemoteItem(const QString &mangledName);
    void slotDeleteNestedRemoteItemFinished();
    void decryptAndRemoteDelete();

    QMap<QString, SyncJournalFileRecord> _nestedItems; // by mangled name
};

} // namespace SKV
