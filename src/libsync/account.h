// SPDX-License-Identifier: GPL-2.0-or-later
// One configured server account: addresses, user identity, credentials and the access managers
// built from them, TLS state, server version and capabilities. Always held through AccountPtr;
// the account owns its credentials, access managers, error handler and push client.
#pragma once

#include "accountfwd.h"
#include "capabilities.h"
#include "serversilence.h"
#include "syncfileitem.h"

#include <QAuthenticator>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QScopedPointer>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWeakPointer>

#include <memory>
#include <vector>


class QHttpMultiPart;
class QIODevice;
class QNetworkReply;

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcAccount)

class AbstractCredentials;
class ClientSideEncryption;
class SyncJournalDb;
class AbstractSslErrorHandler;
class PushNotifications;
class SimpleNetworkJob;
class SilentRequestGuard;
class StalledRequestGuard;
class UserStatusConnector;

class Account : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id MEMBER _id)
    Q_PROPERTY(QString davUser MEMBER _davUser)
    Q_PROPERTY(QString displayName MEMBER _displayName)
    Q_PROPERTY(QString prettyName READ prettyName NOTIFY prettyNameChanged)
    Q_PROPERTY(QUrl url MEMBER _url)
    Q_PROPERTY(bool e2eEncryptionKeysGenerationAllowed MEMBER _e2eEncryptionKeysGenerationAllowed)
    Q_PROPERTY(bool askUserForMnemonic READ askUserForMnemonic WRITE setAskUserForMnemonic NOTIFY askUserForMnemonicChanged)

public:
    static AccountPtr create();
    ~Account() override;

    AccountPtr sharedFromThis();
    AccountPtr sharedFromThis() const;

    // Identity.
    QString id() const { return _id; }
    QString davUser() const;
    void setDavUser(const QString &newDavUser);
    QString davDisplayName() const { return _displayName; }
    void setDavDisplayName(const QString &newDisplayName);
    QString prettyName() const;
    QString displayName() const;
    QString userIdAtHostWithPort() const;
    QImage avatar() const { return _avatarImg; }
    void setAvatar(const QImage &img);
    QColor headerColor() const;
    QColor headerTextColor() const;
    QColor accentColor() const;

    // Addresses.
    QUrl url() const { return _url; }
    void setUrl(const QUrl &url);
    // The address the account's keychain entries are named after: the one it had when it was
    // added, kept when the server moves, so that the moved account still finds its secrets.
    // Until it is set, the current address.
    QUrl keychainUrl() const { return _keychainUrl.isEmpty() ? _url : _keychainUrl; }
    void setKeychainUrl(const QUrl &url) { _keychainUrl = url.adjusted(QUrl::RemoveUserInfo); }
    void setUserVisibleHost(const QString &host);
    static QString davPathBase();
    QString davPathRoot() const;
    QString davPath() const;
    QUrl davUrl() const;
    QUrl deprecatedPrivateLinkUrl(const QByteArray &numericFileId) const;

    // Credentials and network.
    AbstractCredentials *credentials() const;
    void setCredentials(AbstractCredentials *cred);
    QVariant credentialSetting(const QString &key) const;
    void setCredentialSetting(const QString &key, const QVariant &value);
    QMap<QString, QVariant> settingsMap() const { return _settingsMap; }
    void setSettingsMap(const QMap<QString, QVariant> &map) { _settingsMap = map; }
    QNetworkAccessManager *networkAccessManager() const;
    QSharedPointer<QNetworkAccessManager> sharedNetworkAccessManager() const;
    void resetNetworkAccessManager();

    // File bodies travel through access managers of their own: each manager reads its replies
    // on one network thread, and with many small files that thread is the limit. They are made
    // by the credentials like the main manager, share its cookie jar, follow its proxy and
    // settings, and are rebuilt with it. Made at the first transfer.
    // Fresh: a manager of its own for the one request, so that it opens a new connection
    // whatever the kept ones have become; released with its reply.
    enum class Route { Main, Transfer, Fresh };
    static constexpr int transferManagerCount = 3;
    // The transfer manager with the fewest unfinished replies.
    QNetworkAccessManager *transferAccessManager();
    QList<QNetworkAccessManager *> transferAccessManagers() const;
    // A manager of its own for one request; null without credentials.
    QNetworkAccessManager *freshAccessManager();
    // The manager whose proxyAuthenticationRequired is being relayed; null outside of it.
    QNetworkAccessManager *proxyAuthenticationManager() const { return _proxyAuthenticationManager; }

    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(),
                                  QIODevice *data = nullptr, Route route = Route::Main);
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &data,
                                  Route route = Route::Main);
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *data,
                                  Route route = Route::Main);
    SimpleNetworkJob *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(),
                                  QIODevice *data = nullptr);

    void clearCookieJar();
    void lendCookieJarTo(QNetworkAccessManager *guest);
    QString cookieJarPath();

    void handleInvalidCredentials();

    // TLS.
    bool trustCertificates() const { return _trustCertificates; }
    void setTrustCertificates(bool trust) { _trustCertificates = trust; }
    QSslConfiguration getOrCreateSslConfig();
    void setSslConfiguration(const QSslConfiguration &config);
    QList<QSslCertificate> approvedCerts() const { return _approvedCerts; }
    void setApprovedCerts(const QList<QSslCertificate> &certs);
    void addApprovedCerts(const QList<QSslCertificate> &certs);
    void resetRejectedCertificates();
    // Certificates the user declined: requests that meet them fail without asking again.
    void rejectCertificates(const QList<QSslError> &errors);
    bool hasRejectedCertificates() const { return !_rejectedCertificates.isEmpty(); }
    void setSslErrorHandler(AbstractSslErrorHandler *handler);

    // Server version.
    QString serverVersion() const { return _serverVersion; }
    void setServerVersion(const QString &version);
    int serverVersionInt() const;
    static constexpr int makeServerVersion(int majorVersion, int minorVersion, int patchVersion)
    {
        return (majorVersion << 16) + (minorVersion << 8) + patchVersion;
    }
    bool serverVersionUnsupported() const;
    bool secureFileDropSupported() const;
    bool isUsernamePrefillSupported() const;
    bool isChecksumRecalculateRequestSupported() const;
    int checksumRecalculateServerVersionMinSupportedMajor() const;

    bool isHttp2Supported() const { return _http2Supported; }
    void setHttp2Supported(bool value) { _http2Supported = value; }

    // Capabilities.
    const Capabilities &capabilities() const { return _capabilities; }
    void setCapabilities(const QVariantMap &caps);

    // End-to-end encryption and remote wipe. The key holder lives as long as the account.
    ClientSideEncryption *e2e() const { return _e2e.get(); }
    bool e2eEncryptionKeysGenerationAllowed() const { return _e2eEncryptionKeysGenerationAllowed; }
    void setE2eEncryptionKeysGenerationAllowed(bool allowed) { _e2eEncryptionKeysGenerationAllowed = allowed; }
    bool askUserForMnemonic() const { return _e2eAskUserForMnemonic; }
    bool shouldSkipE2eeMetadataChecksumValidation() const;
    void setSkipE2eeMetadataChecksumValidation(bool skip) { _skipE2eeMetadataChecksumValidation = skip; }
    void resetShouldSkipE2eeMetadataChecksumValidation();
    bool isRemoteWipeRequested_HACK() const { return _isRemoteWipeRequested_HACK; }
    void setRemoteWipeRequested_HACK() { _isRemoteWipeRequested_HACK = true; }

    // Push notifications and user status (services built on the account).
    PushNotifications *pushNotifications() const { return _pushNotifications; }
    void setPushNotificationsReconnectInterval(int interval);
    std::shared_ptr<UserStatusConnector> userStatusConnector() const { return _userStatusConnector; }
    void trySetupPushNotifications();
    // Closes the push connection for good and stops its reconnection: the account is removed.
    void stopPushNotifications();
    void setupUserStatusConnector();

    // The app password in the desktop keychain, and its revocation on the server.
    void writeAppPasswordOnce(QString appPassword);
    void retrieveAppPassword();
    void deleteAppPassword();
    void deleteAppToken();

    // Direct editors offered by the server; they join the current capabilities.
    void fetchDirectEditors(const QUrl &directEditingURL, const QString &directEditingETag);

    // Server locks of files in a sync folder; paths of setLockFileState start with "/".
    void setLockFileState(const QString &serverRelativePath, SyncJournalDb *const journal,
                          const SyncFileItem::LockStatus lockStatus);
    SyncFileItem::LockStatus fileLockStatus(SyncJournalDb *const journal, const QString &folderRelativePath) const;
    bool fileCanBeUnlocked(SyncJournalDb *const journal, const QString &folderRelativePath) const;

    ServerSilence &serverSilence() { return _serverSilence; }
    const ServerSilence &serverSilence() const { return _serverSilence; }

    // Details of the last server check, shown in the connection information.
    QSslCipher _sessionCipher;
    QByteArray _sessionTicket;
    QList<QSslCertificate> _peerCertificateChain;

public Q_SLOTS:
    void clearQNAMCache();
    void slotHandleSslErrors(QNetworkReply *reply, QList<QSslError> errors);
    void setAskUserForMnemonic(bool ask);
    void slotDirectEditingRecieved(const QJsonDocument &json);

Q_SIGNALS:
    void propagatorNetworkActivity();
    void invalidCredentials();
    void credentialsFetched(SKV::AbstractCredentials *credentials);
    void credentialsAsked(SKV::AbstractCredentials *credentials);
    void proxyAuthenticationRequired(const QNetworkProxy &, QAuthenticator *);
    void wantsAccountSaved(SKV::Account *acc);
    void serverVersionChanged(SKV::Account *account, const QString &newVersion, const QString &oldVersion);
    void accountChangedAvatar();
    void accountChangedDisplayName();
    void prettyNameChanged();
    void askUserForMnemonicChanged();
    void appPasswordRetrieved(QString);
    void pushNotificationsReady(SKV::Account *account);
    void pushNotificationsDisabled(SKV::Account *account);
    void userStatusChanged();
    void serverUserStatusChanged();
    void capabilitiesChanged();
    void lockFileSuccess();
    void lockFileError(const QString &);
    // The server's answer to deleteAppToken(); httpStatus is 0 when none came.
    void appTokenDeleted(bool success, int httpStatus);

protected Q_SLOTS:
    void slotCredentialsFetched();
    void slotCredentialsAsked();

private:
    Account(QObject *parent = nullptr);
    void setSharedThis(AccountPtr sharedThis);
    void bindAccessManager(QNetworkAccessManager *am);
    void connectManagerSignals(QNetworkAccessManager *am);
    void dropTransferManagers();
    // A fresh manager takes the stalled one's place; the stalled one is kept until its replies
    // have finished, so that none of them is deleted unanswered.
    void renewAccessManager(QNetworkAccessManager *stalled);
    void releaseDrainedManagers();
    QNetworkReply *tracked(QNetworkReply *reply);
    // Puts the URL and the TLS configuration on the request and gives the manager of the
    // route; null without an access manager.
    QNetworkAccessManager *prepareRawRequest(const QUrl &url, QNetworkRequest &req, Route route);
    void fetchDavUser();
    void disablePushNotifications();
    void onPushNotificationsReady();
    QString appPasswordKeychainKey(const QString &user) const;

    std::unique_ptr<ClientSideEncryption> _e2e;
    bool _trustCertificates = false;
    bool _e2eEncryptionKeysGenerationAllowed = false;
    bool _e2eAskUserForMnemonic = false;
    QWeakPointer<Account> _sharedThis;
    QString _id;
    QString _davUser;
    QString _displayName;
    QTimer _pushNotificationsReconnectTimer;
    QImage _avatarImg;
    QMap<QString, QVariant> _settingsMap;
    QUrl _url;
    QUrl _keychainUrl;
    QUrl _userVisibleUrl;
    QList<QSslCertificate> _approvedCerts;
    QSslConfiguration _sslConfiguration;
    Capabilities _capabilities;
    QString _serverVersion;
    bool _skipE2eeMetadataChecksumValidation = false;
    QScopedPointer<AbstractSslErrorHandler> _sslErrorHandler;
    QSharedPointer<QNetworkAccessManager> _am;
    std::vector<QSharedPointer<QNetworkAccessManager>> _transferAms;
    std::vector<QSharedPointer<QNetworkAccessManager>> _stalledAms; // renewed, until drained
    StalledRequestGuard *_stalledRequestGuard; // a child
    SilentRequestGuard *_silentRequestGuard; // a child
    ServerSilence _serverSilence;
    QPointer<QNetworkAccessManager> _proxyAuthenticationManager;
    QScopedPointer<AbstractCredentials> _credentials;
    bool _http2Supported = false;
    QList<QSslCertificate> _rejectedCertificates;
    bool _wroteAppPassword = false;
    PushNotifications *_pushNotifications = nullptr;
    std::shared_ptr<UserStatusConnector> _userStatusConnector;
    bool _isRemoteWipeRequested_HACK = false;
};

} // namespace SKV

Q_DECLARE_METATYPE(SKV::AccountPtr)
Q_DECLARE_METATYPE(SKV::Account *)
