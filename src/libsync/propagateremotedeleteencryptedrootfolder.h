// SPDX-License-Identifier: GPL-2.0-or-later
// Deletes an encrypted folder whose own name is plain (the top of an encrypted tree): deletes
// its known children as discovery saw them under its lock and drops them from its metadata,
// then, when the folder holds nothing else, clears its encrypted flag and deletes it. The
// remote delete job owns it.
#pragma once

#include "abstractpropagateremotedeleteencrypted.h"
#include "syncjournalfilerecord.h"

#include <QMap>
#include <QSet>

#include <memory>

namespace SKV {

class FolderMetadata;

class PropagateRemoteDeleteEncryptedRootFolder : public AbstractPropagateRemoteDeleteEncrypted
{
    Q_OBJECT
public:
    PropagateRemoteDeleteEncryptedRootFolder(SkarvelPropagator *propagator, SyncFileItemPtr item, QObject *parent);
    ~PropagateRemoteDeleteEncryptedRootFolder() override;

    void start() override;

private:
    void slotFolderUnLockedSuccessfully(const QByteArray &folderId) override;
    void slotFolderEncryptedMetadataReceived(const QJsonDocument &json, int statusCode) override;

    void deleteNestedRemoteItem(const QString &mangledName, const QByteArray &ifMatch);
    void slotDeleteNestedRemoteItemFinished();
    // The metadata loses the entries of the children that went; the others stay named.
    void dropDeletedFromMetadata();
    void nestedItemsDone();
    void decryptAndRemoteDelete();
    void clearFlagAndDelete(const QByteArray &folderEtag);

    QMap<QString, SyncJournalFileRecord> _nestedItems; // by mangled name
    std::unique_ptr<FolderMetadata> _metadata;
    QSet<QString> _deletedNames; // encrypted names of the children that went
    bool _nestedChangedElsewhere = false;
};

} // namespace SKV
