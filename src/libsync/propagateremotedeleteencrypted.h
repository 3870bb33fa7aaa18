// SPDX-License-Identifier: GPL-2.0-or-later
// Deletes one file or folder inside an end-to-end encrypted folder under the parent's lock: the
// item, only while it is the version discovery saw, then its entry in the parent's metadata.
// The remote delete job owns it.
#pragma once

#include "abstractpropagateremotedeleteencrypted.h"

namespace SKV {

class PropagateRemoteDeleteEncrypted : public AbstractPropagateRemoteDeleteEncrypted
{
    Q_OBJECT
public:
    using AbstractPropagateRemoteDeleteEncrypted::AbstractPropagateRemoteDeleteEncrypted;

    void start() override;

private:
    void slotFolderUnLockedSuccessfully(const QByteArray &folderId) override;
    void slotFolderEncryptedMetadataReceived(const QJsonDocument &json, int statusCode) override;
    void remoteItemDeleted() override;

    QByteArray _metadataWithoutItem; // the parent's document to store once the item is gone
};

} // namespace SKV
