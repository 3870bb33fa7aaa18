// SPDX-License-Identifier: GPL-2.0-or-later
// The login of an account that signed in through the browser: the login name and the app
// password the server issued, and optionally a TLS client certificate, its key and extra CA
// certificates. All of it lives in the desktop keychain. The account owns its credentials.
#pragma once

#include "creds/abstractcredentials.h"
#include "keychainreadretry.h"

#include <QList>
#include <QLoggingCategory>
#include <QPointer>
#include <QQueue>
#include <QUrl>
#include <QSslCertificate>
#include <QSslKey>

class QAuthenticator;

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcWebFlowCredentials)

class KeychainJob;
class WebFlowCredentialsDialog;
namespace KeychainChunk {
class ReadJob;
class WriteJob;
}

class WebFlowCredentials : public AbstractCredentials
{
    Q_OBJECT
    friend class WebFlowCredentialsAccessManager;

public:
    // At most this many CA certificates are kept in the keychain.
    static constexpr int maxCaCerts = 10;

    WebFlowCredentials();
    WebFlowCredentials(const QString &user, const QString &password,
                       const QSslCertificate &certificate = QSslCertificate(), const QSslKey &key = QSslKey(),
                       const QList<QSslCertificate> &caCertificates = QList<QSslCertificate>());
    // An open re-login window goes too: it belongs to an account that is gone.
    ~WebFlowCredentials() override;

    void setAccount(Account *account) override;
    QString authType() const override;
    QString user() const override;
    QString password() const override;
    QNetworkAccessManager *createQNAM() const override;
    bool ready() const override;
    void fetchFromKeychain() override;
    void askFromUser() override;
    bool stillValid(QNetworkReply *reply) override;
    void persist() override;
    void invalidateToken() override;
    void forgetSensitiveData() override;

    QSslCertificate clientCertificate() const { return _clientSslCertificate; }
    QSslKey clientKey() const { return _clientSslKey; }
    QList<QSslCertificate> caCertificates() const { return _clientSslCaCertificates; }

Q_SIGNALS:
    // The keychain write that persist() started has ended; the text is empty on success.
    void passwordWritten(const QString &errorString);

private Q_SLOTS:
    void slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator);
    void slotFinished(QNetworkReply *reply);

    void slotAskFromUserCredentialsProvided(const QString &user, const QString &pass, const QString &host);
    void slotAskFromUserCancelled();

    void slotReadClientCertPEMJobDone(SKV::KeychainChunk::ReadJob *readJob);
    void slotReadClientKeyPEMJobDone(SKV::KeychainChunk::ReadJob *readJob);
    void slotReadClientCaCertsPEMJobDone(SKV::KeychainChunk::ReadJob *readJob);
    void slotReadPasswordJobDone(SKV::KeychainJob *incomingJob);

    void slotWriteClientCertPEMJobDone(SKV::KeychainChunk::WriteJob *writeJob);
    void slotWriteClientKeyPEMJobDone(SKV::KeychainChunk::WriteJob *writeJob);
    void slotWriteClientCaCertsPEMJobDone(SKV::KeychainChunk::WriteJob *writeJob);
    void slotWriteJobDone(SKV::KeychainJob *job);

private:
    void readPassword();
    QString fetchUser();
    void fetchFromKeychainHelper();
    void readSingleClientCaCertPEM();
    void writeSingleClientCaCertPEM();
    void deleteKeychainEntries(bool oldKeychainEntries);
    // The keychain key of the password entry; empty without user or URL.
    QString passwordKey(bool withAccountId) const;
    void readChunk(const QString &name, void (WebFlowCredentials::*done)(KeychainChunk::ReadJob *));
    void writeChunk(const QString &name, const QByteArray &data, void (WebFlowCredentials::*done)(KeychainChunk::WriteJob *));
    // The name of CA slot n in the keychain.
    QString caCertName(int slot) const;
    // The page of the embedded web login below the account's URL.
    QUrl loginFlowUrl() const;
    // Asks the server how to log in, then opens the re-login window (or ends unanswered).
    void determineAuthType();
    void openAskDialog(bool useFlow2);
    void releaseAskDialog();
    void closeAskDialog();
    // A login the re-login window handed over for another user is revoked on the server.
    void revokeUnkeptLogin(const QString &user, const QString &pass);

    QQueue<QSslCertificate> _clientSslCaCertificatesWriteQueue;
    QString _user;
    QString _password;
    QSslKey _clientSslKey;
    QSslCertificate _clientSslCertificate;
    QList<QSslCertificate> _clientSslCaCertificates;
    bool _ready = false;
    bool _credentialsValid = false;
    bool _keychainMigration = false;
    // A password read the keychain left unanswered is read again; it is no missing password.
    KeychainReadRetry _passwordReadRetry;
    // The re-login window while it is open; never parented, released by deferred deletion.
    QPointer<WebFlowCredentialsDialog> _askDialog;
};

} // namespace SKV
