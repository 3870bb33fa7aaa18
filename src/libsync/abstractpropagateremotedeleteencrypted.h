// SPDX-License-Identifier: GPL-2.0-or-later
// The shared road of deletions inside end-to-end encrypted folders: the folder's id by a
// listing, its lock, its metadata, DELETE requests with the lock token, the unlock and the
// first error. The remote delete job owns the object; it reports once with finished().
#pragma once

#include "foldermetadata.h"
#include "propagateuploadencrypted.h"
#include "syncfileitem.h"

#include <QNetworkReply>
#include <QObject>
#include <QSet>

class QJsonDocument;

namespace SKV {

class SkarvelPropagator;

Q_DECLARE_LOGGING_CATEGORY(lcAbstractPropagateRemoteDeleteEncrypted)

class AbstractPropagateRemoteDeleteEncrypted : public QObject
{
    Q_OBJECT
public:
    AbstractPropagateRemoteDeleteEncrypted(SkarvelPropagator *propagator, SyncFileItemPtr item, QObject *parent);

    QNetworkReply::NetworkError networkError() const { return _networkError; }
    QString errorString() const { return _errorString; }

    virtual void start() = 0;

Q_SIGNALS:
    void finished(bool success);

protected Q_SLOTS:
    virtual void slotFolderUnLockedSuccessfully(const QByteArray &folderId);
    virtual void slotFolderEncryptedMetadataReceived(const QJsonDocument &json, int statusCode) = 0;

protected:
    void storeFirstError(QNetworkReply::NetworkError error);
    void storeFirstErrorString(const QString &errorString);

    void startLsColJob(const QString &path);
    void slotFolderEncryptedIdReceived(const QStringList &list);
    void slotTryLock(const QByteArray &fileId);
    void lockFailed(int httpErrorCode, const QByteArray &requestId);
    // Ends the task with the failed request named in the item's error.
    void requestFailed(PropagateUploadEncrypted::FolderRequest request, int httpStatus);
    void slotFolderLockedSuccessfully(const QByteArray &fileId, const QByteArray &token);
    // ifMatch: the ETag the item must still have; empty deletes whatever is there.
    void deleteRemoteItem(const QString &filename, const QByteArray &ifMatch);
    void slotDeleteRemoteItemFinished();
    // The item is gone from the server: its record goes and the folder is unlocked.
    virtual void remoteItemDeleted();
    void checkRefusedItem(const QString &path);
    // The server holds a newer version than discovery saw: nothing is removed, the next run looks again.
    void refuseChangedOnServer();
    void unlockFolder();
    void taskFailed();
    // The folder's metadata could not be decrypted, or not be encrypted again without the item.
    void metadataUnusable(bool reading);

    // A DELETE for an empty path or "/" would remove the sync folder's remote root.
    static bool addressesRemoteRoot(const QString &filename);
    static QString wrongCodeText(int status, const QString &reason);
    // The metadata version that the journal record of the folder at folderPath allows.
    FolderMetadata::RequiredMetadataVersion requiredVersionOf(const QString &folderPath) const;
    void removeJournalRecord(const QString &path, bool recursively);

    SkarvelPropagator *_propagator = nullptr;
    SyncFileItemPtr _item;
    QByteArray _folderToken;
    QByteArray _folderId;
    bool _isFolderLocked = false;
    bool _isTaskFailed = false;
    QNetworkReply::NetworkError _networkError = QNetworkReply::NoError;
    QString _errorString;
    QSet<QString> _listedNames; // the children of the listed folder on the server
};

} // namespace SKV
