// SPDX-License-Identifier: GPL-2.0-or-later
// Lists one server folder for a directory job: one depth-1 PROPFIND turned into RemoteInfo
// records, plus the folder's own permissions, ETag and ids. Child of the directory job;
// reports once through finished() and then deletes itself.
#pragma once

#include "accountfwd.h"
#include "discoveryencryption.h"
#include "httperror.h"
#include "remoteinfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QVector>

class QNetworkReply;

namespace SKV {

class LsColJob;

// Fills a record from one response of a listing; property names without namespace.
void propertyMapToRemoteInfo(const QMap<QString, QString> &map, RemoteInfo &result);

// Whether a name from the server may become one local path component.
bool isAcceptableServerName(const QString &name);

class DiscoverySingleDirectoryJob : public QObject
{
    Q_OBJECT
public:
    // Reported instead of a listing when an encrypted folder's names cannot be read; at least
    // 403, so the directory job skips such a folder rather than treating it as empty.
    static constexpr int e2eMetadataUnavailableCode = 503;
    // Reported instead of a listing when an encrypted folder's set-up was cut (flag without
    // metadata): the folder waits, which is no error; the message says for what.
    static constexpr int e2eSetupUnfinishedCode = 425;
    // Reported when a listing lacks the folder's own entry: the server's answer is unusable,
    // and the folder is skipped rather than taken as holding only what was listed.
    static constexpr int incompleteListingCode = 502;
    // Reported when the listing was cut off unanswered (its time-out, or its connection found
    // dead): a listing that failed, so a subfolder is skipped and the rest of the tree syncs.
    static constexpr int unansweredListingCode = 504;

    DiscoverySingleDirectoryJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void setIsRootPath() { _isRootPath = true; }
    // The folder's path in the journal.
    void setJournalPath(const QString &path) { _journalPath = path; }
    void setEncryption(const QSharedPointer<DiscoveryEncryption> &encryption) { _encryption = encryption; }
    void start();
    void abort();

    // The request's properties, namespace-qualified where not in "DAV:".
    QList<QByteArray> properties() const;

    bool isFileDropDetected() const { return _isFileDropDetected; }
    bool encryptedMetadataNeedUpdate() const { return _metadataNeedsUpdate; }
    bool isE2eEncrypted() const { return _isE2eEncryptedFolder; }
    // Children whose names cannot be used locally; they are not in the listing.
    QStringList refusedNames() const { return _refusedNames; }
    // Listed children of an encrypted folder that its metadata does not name (yet): another
    // client's upload between its blob and its metadata, or a leftover. Not in the listing.
    QStringList unnamedBlobs() const { return _unnamedBlobs; }
    // Listed children of an encrypted folder that this device sent in clear, under their clear
    // names, before it knew the folder was encrypted. Not in the listing.
    QVector<RemoteInfo> clearCopies() const { return _clearCopies; }

    QByteArray _dataFingerprint;

Q_SIGNALS:
    void firstDirectoryPermissions(SKV::RemotePermissions);
    void etag(const QByteArray &, const QDateTime &time);
    void finished(const SKV::HttpResult<QVector<SKV::RemoteInfo>> &result);
    // The server has not begun to answer the listing after the silence of a dead connection.
    void waitingForServer();

private:
    void directoryListingIteratedSlot(const QString &path, const QMap<QString, QString> &map);
    void takeOwnEntry(const QMap<QString, QString> &map);
    void markNestedMounts();
    QString ownPath() const;
    void lsJobFinishedWithoutErrorSlot();
    void lsJobFinishedWithErrorSlot(QNetworkReply *reply);
    void fetchE2eMetadata();
    void applyE2eNames(const DiscoveryEncryption::FolderNames &names);
    void emitFinished(const HttpResult<QVector<RemoteInfo>> &result);

    QVector<RemoteInfo> _results;
    QStringList _refusedNames;
    QStringList _unnamedBlobs;
    QVector<RemoteInfo> _clearCopies;
    QString _subPath;
    QString _journalPath;
    QByteArray _firstEtag;
    QByteArray _fileId;
    QByteArray _numericFileId;
    AccountPtr _account;
    QSharedPointer<DiscoveryEncryption> _encryption;
    QString _ownPath; // the listed folder as the listing's decoded hrefs name it
    bool _ownEntrySeen = false;
    bool _isRootPath = false;
    bool _isExternalStorage = false;
    bool _isE2eEncryptedFolder = false;
    bool _isFileDropDetected = false;
    bool _metadataNeedsUpdate = false;
    QPointer<LsColJob> _listingJob;
};

} // namespace SKV
