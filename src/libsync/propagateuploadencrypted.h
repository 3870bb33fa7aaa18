// SPDX-License-Identifier: GPL-2.0-or-later
// The encrypted side of creating one file or folder inside an end-to-end encrypted folder:
// locks the parent, reads its metadata, gives the item its entry and, for a file, an encrypted
// copy in a private temporary folder. The item job creates the item under the encrypted name
// with the lock's token and then hands the outcome back; only a created item's entry is stored,
// and the lock is released either way. The item job owns it.
#pragma once

#include "encryptedfile.h"
#include "filestamp.h"
#include "foldermetadata.h"
#include "syncfileitem.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>

#include <chrono>
#include <functional>
#include <memory>

class QJsonDocument;
class QNetworkReply;

namespace SKV {

class SkarvelPropagator;

Q_DECLARE_LOGGING_CATEGORY(lcPropagateUploadEncrypted)

class PropagateUploadEncrypted : public QObject
{
    Q_OBJECT
public:
    PropagateUploadEncrypted(SkarvelPropagator *propagator, const QString &remoteParentPath, SyncFileItemPtr item,
                             FolderMetadata::RequiredMetadataVersion requiredVersion, QObject *parent = nullptr);
    ~PropagateUploadEncrypted() override;

    void start();
    // After finalized: the outcome of creating the item on the server. A created item's entry is
    // stored; then the lock is released and completed() reports.
    void uploadFinished(bool created);

    bool isUnlockRunning() const { return _isUnlockRunning; }
    // After finalized: whether the item goes to a name no blob had before (a new item, or an edit,
    // which the metadata switches to its new blob), so that nothing may stand there yet.
    bool writesNewBlob() const { return _writesNewBlob; }
    bool isFolderLocked() const { return _isFolderLocked; }
    QByteArray folderToken() const { return _folderToken; }
    // Why error() was reported, when there is more to say than that it failed.
    QString errorString() const { return _errorString; }
    // After finalized: the local file's stamp from before its content was encrypted.
    FileStamp sourceStamp() const { return _sourceStamp; }
    // Why error() was reported: the local file was written while it was encrypted, or is not
    // the size discovery saw. It waits for the next run, which reads it again.
    bool sourceChanged() const { return _sourceChanged; }

    // A folder another client holds locked is reported only after this wait.
    static constexpr std::chrono::milliseconds defaultLockRefusalWait{5000};
    // How long a refused lock waits before it is reported; tests shorten it.
    static void setLockRefusalWait(std::chrono::milliseconds wait);
    // What an item says while its folder waits for a lock held elsewhere.
    static QString lockedElsewhereText();
    // What an item says when a request about its encrypted folder failed; status 0 is no answer.
    enum class FolderRequest { Listing, Lock, MetadataRead, MetadataStore };
    static QString folderRequestFailedText(FolderRequest request, int httpStatus);
    // The private folder that holds encrypted copies while they are uploaded.
    static QString temporaryFolderPath();

Q_SIGNALS:
    // path: the local file to upload; filename: the item's server path below the remote root.
    void finalized(const QString &path, const QString &filename, quint64 size);
    void error();
    void folderUnlocked(const QByteArray &folderId, int httpStatus);
    // The end after uploadFinished(): whether the item's entry is stored, and why not.
    void completed(bool success, const QString &errorString);

private Q_SLOTS:
    void slotFolderEncryptedIdReceived(const QStringList &list);
    void slotFolderEncryptedIdError(QNetworkReply *r);
    void slotFolderLockedSuccessfully(const QByteArray &fileId, const QByteArray &token);
    void slotFolderLockedError(const QByteArray &fileId, int httpErrorCode);
    void slotTryLock(const QByteArray &fileId);
    void slotFolderEncryptedMetadataReceived(const QJsonDocument &json, int statusCode);
    void slotFolderEncryptedMetadataError(const QByteArray &fileId, int httpReturnCode);

private:
    void unlockFolder();
    // The item's error text and status for a lock that was not granted.
    void reportLockFailure(int httpErrorCode);
    // Unlocks, then reports error().
    void failWhileLocked();
    void storeMetadata();
    void metadataStored();
    void metadataStoreFailed(int httpStatus);
    // Gives the item its entry once the metadata is read (again after a second listing).
    void prepareEntry();
    enum class EntryState { Synced, ChangedOnServer, Unsure };
    // Whether the metadata's entry for the item is the blob this device last synced.
    EntryState entryState(const EncryptedFile &entry) const;
    void listAgain();
    void noteListed(const QString &href, const QMap<QString, QString> &properties);
    QString listingPath() const;
    void refuseChangedOnServer();
    void notePendingBlobs();
    void forgetPendingBlob(const QString &serverName);
    void deleteBlob(const QString &serverName, const std::function<void(bool gone)> &then);
    QString serverNameOf(const QString &encryptedName) const;
    void finishAfterUnlock(bool success);
    void removeEncryptedCopy();

    SkarvelPropagator *_propagator;
    QString _remoteParentPath;
    SyncFileItemPtr _item;
    FolderMetadata::RequiredMetadataVersion _requiredVersion;
    QByteArray _folderToken;
    QByteArray _folderId;
    bool _isUnlockRunning = false;
    bool _isFolderLocked = false;
    std::unique_ptr<FolderMetadata> _metadata;
    EncryptedFile _entry;
    bool _isNewEntry = false;
    bool _writesNewBlob = false;
    QString _replacedName; // the blob an edit replaces, removed once the metadata names the new one
    bool _metadataIsNew = false; // the folder had no metadata yet: the first store is a POST
    QString _completeFileName;
    QString _completionError;
    QString _errorString;
    FileStamp _sourceStamp;
    bool _sourceChanged = false;
    QSet<QString> _listedNames; // the parent folder's children on the server
    QHash<QString, QByteArray> _listedEtags;
    bool _listedUnderLock = false;
};

} // namespace SKV
