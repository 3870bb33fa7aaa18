// SPDX-License-Identifier: GPL-2.0-or-later
// Turns an empty server folder into an end-to-end encrypted one: sets its flag, records it as
// encrypted in the journal, locks it, stores a first empty metadata document and unlocks.
// Owned by its caller (it does not delete itself); its request jobs are its children.
#pragma once

#include "accountfwd.h"

#include <QObject>

namespace SKV {

class SyncJournalDb;

class EncryptFolderJob : public QObject
{
    Q_OBJECT
public:
    enum Status {
        Success = 0,
        Error = 1,
    };
    Q_ENUM(Status)

    EncryptFolderJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path, const QByteArray &fileId,
                     QObject *parent = nullptr);

    void start();
    QString errorString() const { return _errorString; }

Q_SIGNALS:
    void finished(int status);

private Q_SLOTS:
    void slotEncryptionFlagSuccess(const QByteArray &folderId);
    void slotEncryptionFlagError(const QByteArray &folderId, int httpReturnCode, const QString &errorMessage);
    void slotLockForEncryptionSuccess(const QByteArray &folderId, const QByteArray &token);
    void slotLockForEncryptionError(const QByteArray &folderId, int httpReturnCode, const QString &errorMessage);
    void slotUploadMetadataSuccess(const QByteArray &folderId);
    void slotUpdateMetadataError(const QByteArray &folderId, int httpReturnCode);
    void slotUnlockFolderSuccess(const QByteArray &folderId);
    void slotUnlockFolderError(const QByteArray &folderId, int httpReturnCode, const QString &errorMessage);

private:
    void recordAsEncrypted(const QByteArray &folderId);
    // Releases the lock; when failed, the job ends in Error whatever the release answers.
    void unlockFolder(bool failed);
    QString flaggedButNotReadyText(const QString &reason) const;

    AccountPtr _account;
    SyncJournalDb *_journal;
    QString _path;
    QByteArray _fileId;
    QByteArray _folderToken;
    QString _errorString;
    bool _failed = false;
};

} // namespace SKV
