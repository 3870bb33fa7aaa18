// SPDX-License-Identifier: GPL-2.0-or-later
// Deletes one file or folder inside an end-to-end encrypted folder: its entry leaves the parent's
// metadata, then the item is deleted under the parent's lock. The remote delete job owns it.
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
};

} // namespace SKV
