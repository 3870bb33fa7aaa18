// SPDX-License-Identifier: GPL-2.0-or-later
// The requests of the server's end-to-end encryption API: key set-up, the folder's encrypted
// flag, the folder lock and the folder's metadata document. Each job sends one request (the
// lock may first release an older lock of the folder), reports once and is deleted by its
// base class; the caller's object is its parent. Only status 200 counts as success.
#pragma once

#include "abstractnetworkjob.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QPointer>
#include <QSslKey>
#include <QUrlQuery>

#include <chrono>
#include <functional>

namespace SKV {

class SyncJournalDb;

// What every job of the API shares: the OCS header, the URL below the API base and the status.
class E2eeApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // Percent-encodes a form value: everything but ASCII letters, digits, "-", ".", "_" and "~".
    static QByteArray formValue(const QByteArray &value);
    // File ids go into API paths verbatim, so only ASCII letters and digits are sent.
    static bool isValidFileId(const QByteArray &fileId);
    // How long a folder lock's or unlock's request waits for its reply; tests shorten it.
    static std::chrono::milliseconds lockRequestTimeout();
    static void setLockRequestTimeout(std::chrono::milliseconds timeout);

protected:
    E2eeApiJob(const AccountPtr &account, const QString &path, QObject *parent);
    void sendApiRequest(const QByteArray &verb, const QUrlQuery &query, QNetworkRequest request = QNetworkRequest(),
                        QIODevice *body = nullptr);
    // A device for a request body; the request takes it over.
    QIODevice *bodyDevice(const QByteArray &data);
    int httpStatus() const;
    // Reports a refused file id from the event loop, then releases the job.
    void refuseFileId(const QByteArray &fileId, const std::function<void()> &report);
};

class SignPublicKeyApiJob : public E2eeApiJob
{
    Q_OBJECT
public:
    SignPublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    void setCsr(const QByteArray &csr);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void jsonReceived(const QJsonDocument &json, int statusCode);

protected:
    bool finished() override;

private:
    QByteArray _csr; // the form body
};

class StorePrivateKeyApiJob : public E2eeApiJob
{
    Q_OBJECT
public:
    StorePrivateKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    void setPrivateKey(const QByteArray &privateKey);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void jsonReceived(const QJsonDocument &json, int statusCode);

protected:
    bool finished() override;

private:
    QByteArray _privKey; // the form body
};

class SetEncryptionFlagApiJob : public E2eeApiJob
{
    Q_OBJECT
public:
    // Callers may pass any int; everything but Set clears. The fixed type keeps such values valid.
    enum FlagAction : int { Clear = 0, Set = 1 };

    SetEncryptionFlagApiJob(const AccountPtr &account, const QByteArray &fileId, FlagAction flagAction = Set,
                            QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode, const QString &errorMessage);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    FlagAction _flagAction;
};

class LockEncryptFolderApiJob : public E2eeApiJob
{
    Q_OBJECT
public:
    LockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId, SyncJournalDb *journal,
                            const QSslKey &publicKey, QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void success(const QByteArray &fileId, const QByteArray &token);
    void error(const QByteArray &fileId, int httpErrorCode, const QString &errorMessage);

protected:
    bool finished() override;

private:
    void releaseOlderLock(const QByteArray &storedToken);

    QByteArray _fileId;
    QPointer<SyncJournalDb> _journal;
    QSslKey _publicKey;
};

class UnlockEncryptFolderApiJob : public E2eeApiJob
{
    Q_OBJECT
public:
    UnlockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
                              SyncJournalDb *journal, QObject *parent = nullptr);

    // Whether an unlock answered with this status leaves the lock's stored token in the journal:
    // only an answer that says the lock is gone (2xx, 404) or never takes this token (other 4xx)
    // removes it.
    static bool keepsToken(int httpStatus);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void done();
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode, const QString &errorMessage);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    QByteArray _token;
    QPointer<SyncJournalDb> _journal;
};

class GetMetadataApiJob : public E2eeApiJob
{
    Q_OBJECT
public:
    GetMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void jsonReceived(const QJsonDocument &json, int statusCode);
    void error(const QByteArray &fileId, int httpReturnCode);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
};

class StoreMetaDataApiJob : public E2eeApiJob
{
    Q_OBJECT
public:
    StoreMetaDataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &b64Metadata,
                        QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    QByteArray _b64Metadata;
};

class UpdateMetadataApiJob : public E2eeApiJob
{
    Q_OBJECT
public:
    UpdateMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &b64Metadata,
                         const QByteArray &lockedToken, QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    QByteArray _b64Metadata;
    QByteArray _token;
};

class DeleteMetadataApiJob : public E2eeApiJob
{
    Q_OBJECT
public:
    DeleteMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpErrorCode);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
};

} // namespace SKV
