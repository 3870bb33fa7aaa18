// SPDX-License-Identifier: GPL-2.0-or-later
#include "account.h"
#include "configfile.h"

#include "clientsideencryption.h"

#include "abstractnetworkjob.h"
#include "abstractsslerrorhandler.h"
#include "accessmanager.h"
#include "accessmanagerrelease.h"
#include "asserts.h"
#include "clientsideencryption.h"
#include "cookiejar.h"
#include "creds/abstractcredentials.h"
#include "deletejob.h"
#include "directeditor.h"
#include "jsonapijob.h"
#include "lockfilejobs.h"
#include "ocsuserstatusconnector.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "keychainjob.h"
#include "protocolconstants.h"
#include "pushnotifications.h"
#include "simplenetworkjob.h"
#include "silentrequestguard.h"
#include "stalledrequestguard.h"
#include "theme.h"
#include "utility.h"

#include <QAuthenticator>
#include <QDir>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSslSocket>
#include <QStandardPaths>
#include <QUrlQuery>

#include <utility>

namespace SKV {

// Keeps the run-time state of one server account: its addresses, credentials, network managers,
// TLS decisions, server version and capabilities, push connection and app password. Requests pass
// through sendRawRequest(), where prepareRawRequest() picks a manager by Route and tracked() puts
// the reply under the stall and silence guards; their signals lead to renewAccessManager(). The
// main manager _am owns the cookie jar and lends it to the transfer managers. Credentials have to
// be set first, because they make the managers, and without one a request returns null. Objects
// come from create(), since jobs need the pointer that sharedFromThis() gives.
Q_LOGGING_CATEGORY(lcAccount, "corvane.sync.account", QtInfoMsg)

namespace {
// In milliseconds: a lost push connection is tried again after two minutes.
constexpr int pushNotificationsReconnectMsec = 120000;
constexpr int checksumRecalculateMinMajor = 24;
// On a manager made for one request, released with its reply.
const char oneRequestProperty[] = "accountOneRequestManager";

// TLS options that would stop sessions from being reused across requests.
const QSsl::SslOption sessionOptions[] = {QSsl::SslOptionDisableSessionTickets, QSsl::SslOptionDisableSessionSharing,
                                          QSsl::SslOptionDisableSessionPersistence};
} // namespace

// Both guards report a manager, not a request, and renewAccessManager() exchanges that manager for
// a new one.
Account::Account(QObject *parent)
    : QObject(parent)
    , _capabilities(QVariantMap())
    , _stalledRequestGuard(new StalledRequestGuard(this))
    , _silentRequestGuard(new SilentRequestGuard(this))
    , _serverSilence(Protocol::timeOutsInARowEndingRun)
{
    _e2e = std::make_unique<ClientSideEncryption>();
    connect(_stalledRequestGuard, &StalledRequestGuard::managerStalled, this, &Account::renewAccessManager);
    connect(_silentRequestGuard, &SilentRequestGuard::connectionsLost, this, &Account::renewAccessManager);
    // The probe asks for the status path over a fresh connection, because a request on an old one
    // could hang for the same reason as those it is meant to explain. Before credentials are set
    // there is no manager to send it with.
    _silentRequestGuard->setProbe([this] {
        if (!networkAccessManager())
            return;
        auto job = new SimpleNetworkJob(sharedFromThis());
        job->setFreshConnection();
        job->startRequest("GET", Utility::concatUrlPath(url(), QLatin1String(Protocol::statusPath)));
        job->setTimeout(SilentRequestGuard::probeTimeoutMsec);
    });
    qRegisterMetaType<AccountPtr>("AccountPtr");
    qRegisterMetaType<Account *>("Account*");

    _pushNotificationsReconnectTimer.setInterval(pushNotificationsReconnectMsec);
    connect(&_pushNotificationsReconnectTimer, &QTimer::timeout, this, &Account::trySetupPushNotifications);
}

Account::~Account()
{
    // The push client logs the account's URL while it closes, so it goes while the account is whole.
    delete _pushNotifications;
    _pushNotifications = nullptr;
}

// The weak self-reference has to be in place before setupUserStatusConnector(), which passes
// sharedFromThis() on and would otherwise pass a null pointer.
AccountPtr Account::create()
{
    AccountPtr acc(new Account);
    acc->setSharedThis(acc);
    acc->setupUserStatusConnector();
    return acc;
}

void Account::setSharedThis(AccountPtr sharedThis)
{
    _sharedThis = sharedThis.toWeakRef();
}

// Null before setSharedThis() has run and again once the last strong reference is gone, so it
// gives nothing during destruction.
AccountPtr Account::sharedFromThis()
{
    return _sharedThis.toStrongRef();
}

AccountPtr Account::sharedFromThis() const
{
    return _sharedThis.toStrongRef();
}

// Until the server's user id is known, the login name stands in for it. slotCredentialsFetched()
// tests _davUser itself, so this fallback does not keep the id from being fetched.
QString Account::davUser() const
{
    if (_davUser.isEmpty() && _credentials)
        return _credentials->user();
    return _davUser;
}

// The early return spares a save of the account when the id has not changed.
void Account::setDavUser(const QString &newDavUser)
{
    if (_davUser == newDavUser)
        return;
    _davUser = newDavUser;
    Q_EMIT wantsAccountSaved(this);
    Q_EMIT prettyNameChanged();
}

void Account::setDavDisplayName(const QString &newDisplayName)
{
    _displayName = newDisplayName;
    Q_EMIT accountChangedDisplayName();
    Q_EMIT prettyNameChanged();
}

QString Account::prettyName() const
{
    const QString name = davDisplayName();
    return name.isEmpty() ? davUser() : name;
}

namespace {
// A port is shown unless it is 80, 443 or not given (QUrl then returns -1): "ann" at port 8443
// becomes "ann@host:8443", at port 443 "ann@host".
QString atHostWithPort(const QString &user, const QUrl &url)
{
    QString text = QStringLiteral("%1@%2").arg(user, url.host(QUrl::FullyDecoded));
    const int port = url.port();
    if (port > 0 && port != 80 && port != 443)
        text += QLatin1Char(':') + QString::number(port);
    return text;
}
} // namespace

// Built from the login name, while userIdAtHostWithPort() uses the server's user id; the two can
// differ, for instance when the login is an email address.
QString Account::displayName() const
{
    return atHostWithPort(_credentials ? _credentials->user() : _davUser, _url);
}

QString Account::userIdAtHostWithPort() const
{
    return atHostWithPort(_davUser, _url);
}

void Account::setAvatar(const QImage &img)
{
    _avatarImg = img;
    Q_EMIT accountChangedAvatar();
}

QColor Account::headerColor() const
{
    const QColor serverColor = _capabilities.serverColor();
    return serverColor.isValid() ? serverColor : Theme::instance()->defaultColor();
}

QColor Account::headerTextColor() const
{
    const QColor textColor = _capabilities.serverTextColor();
    return textColor.isValid() ? textColor : QColor(255, 255, 255, 255);
}

// A dark colour is returned as it is, a light one is darkened, and more so the lighter it is. With
// a darkness of 0.25, k is int(0.75 * 8) = 6, squared 36, and darker(161) divides the colour's
// value by 1.61.
QColor Account::accentColor() const
{
    QColor color = _capabilities.serverColor();
    if (!color.isValid())
        color = Theme::instance()->defaultColor();
    int k = static_cast<int>((1.0 - Theme::instance()->getColorDarkness(color)) * 8.0);
    k = k * k;
    if (Theme::instance()->isDarkColor(color))
        return color;
    return color.darker(125 + k);
}

// Both addresses are reset, so a host given to setUserVisibleHost() before is lost and has to be
// set again. Existing managers learn the new origin at once; with the old one they would strip the
// credentials from requests to the new server.
void Account::setUrl(const QUrl &newUrl)
{
    // A password in the address would reach logs, keychain entry names and the settings.
    QUrl url = newUrl;
    url.setUserInfo(QString());
    _url = url;
    _userVisibleUrl = url;
    if (auto am = qobject_cast<AccessManager *>(_am.data()))
        am->setCredentialsOrigin(_url);
    for (const auto &transferAm : _transferAms) {
        if (auto am = qobject_cast<AccessManager *>(transferAm.data()))
            am->setCredentialsOrigin(_url);
    }
}

// Changes the host alone: scheme, port and path stay those that setUrl() stored, and requests
// still go to _url.
void Account::setUserVisibleHost(const QString &host)
{
    _userVisibleUrl.setHost(host, QUrl::DecodedMode);
}

QString Account::davPathBase()
{
    return QLatin1String(Protocol::davPathBase);
}

// Ends without a slash, unlike davPath(): for the user "ann" the one ends in "/ann", the other in
// "/ann/".
QString Account::davPathRoot() const
{
    return davPathBase() + QLatin1Char('/') + davUser();
}

QString Account::davPath() const
{
    return davPathRoot() + QLatin1Char('/');
}

QUrl Account::davUrl() const
{
    return Utility::concatUrlPath(url(), davPath());
}

// Based on the user-visible address, because the link is meant for people and not for the
// account's own requests.
QUrl Account::deprecatedPrivateLinkUrl(const QByteArray &numericFileId) const
{
    return Utility::concatUrlPath(_userVisibleUrl,
                                  QLatin1String("/index.php/f/") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(numericFileId))));
}

AbstractCredentials *Account::credentials() const
{
    return _credentials.data();
}

// Takes over cred, which must not be null. The managers are made by the credentials, so new
// credentials mean a new main manager; the cookie jar and an explicitly set proxy are carried over
// from the old one. Transfer managers are made again when next needed.
void Account::setCredentials(AbstractCredentials *cred)
{
    QNetworkCookieJar *jar = nullptr;
    QNetworkProxy proxy;
    // They were made by the old credentials and borrow the jar of the old manager.
    dropTransferManagers();
    if (_am) {
        jar = _am->cookieJar();
        // The jar is a child of the old manager and would be deleted with it. Without a parent it
        // survives until setCookieJar() gives it to the new manager.
        jar->setParent(nullptr);
        proxy = _am->proxy();
        _am.reset();
    }

    _credentials.reset(cred);
    cred->setAccount(this);

    bindAccessManager(_credentials->createQNAM());
    if (jar)
        _am->setCookieJar(jar);
    // DefaultProxy means that no proxy was chosen for the old manager; the new one then keeps what
    // createQNAM() gave it.
    if (proxy.type() != QNetworkProxy::DefaultProxy)
        _am->setProxy(proxy);

    connect(_credentials.data(), &AbstractCredentials::fetched, this, &Account::slotCredentialsFetched);
    connect(_credentials.data(), &AbstractCredentials::asked, this, &Account::slotCredentialsAsked);

    // The new credentials may be ready already, in which case push can start now.
    trySetupPushNotifications();
}

namespace {
int unfinishedReplies(const QNetworkAccessManager &am);
} // namespace

// Replaces the main manager. The old one goes to AccessManagerRelease::release() when its last
// reference is dropped, so a caller that still needs the old jar, proxy or replies has to take
// hold of them before this call.
void Account::bindAccessManager(QNetworkAccessManager *am)
{
    _am = QSharedPointer<QNetworkAccessManager>(am, &AccessManagerRelease::release);
    if (auto accessManager = qobject_cast<AccessManager *>(am))
        accessManager->setCredentialsOrigin(_url);
    connectManagerSignals(am);
}

// Used for main, transfer and one-request managers alike, so that stalls, TLS errors and proxy
// logins are handled the same way on each route. The credentials origin is not set here;
// prepareRawRequest() does that before a request goes out.
void Account::connectManagerSignals(QNetworkAccessManager *am)
{
    _stalledRequestGuard->watch(am);
    connect(am, &QNetworkAccessManager::sslErrors, this, &Account::slotHandleSslErrors);
    // Relayed with the asking manager known: each manager asks once for its own connections.
    connect(am, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            [this, am](const QNetworkProxy &proxy, QAuthenticator *authenticator) {
                // The handler may wait in an event loop, where another manager can ask.
                const QPointer<QNetworkAccessManager> outer = std::exchange(_proxyAuthenticationManager, am);
                Q_EMIT proxyAuthenticationRequired(proxy, authenticator);
                // Put back rather than cleared: if a second manager asked while the first handler
                // was waiting, the first one has to be current again when the inner question ends.
                // The QPointer gives null if it was destroyed meanwhile.
                _proxyAuthenticationManager = outer;
            });
}

// Drops the account's references. A manager that is also held elsewhere, as slotHandleSslErrors()
// does during a dialog, lives until that copy goes too.
void Account::dropTransferManagers()
{
    _transferAms.clear();
    _stalledAms.clear();
}

// Puts a new manager in the place of the stalled one, so new requests get new connections, while
// the old one is kept for the replies it still carries. A manager that is neither the main one nor
// in _transferAms has been dealt with before and is ignored.
void Account::renewAccessManager(QNetworkAccessManager *stalled)
{
    if (!_credentials)
        return;
    if (_am == stalled) {
        qCInfo(lcAccount) << "Renewing the main access manager: its connections are stuck or dead";
        // Parked before bindAccessManager() overwrites _am; without this reference the old manager
        // would be released together with its running replies.
        _stalledAms.push_back(_am);
        QNetworkCookieJar *jar = _am->cookieJar();
        const QNetworkProxy proxy = _am->proxy();
        bindAccessManager(_credentials->createQNAM());
        // Makes the new manager the jar's parent, so the end of the old one no longer deletes it.
        _am->setCookieJar(jar);
        _am->setProxy(proxy);
    } else {
        const auto it = std::find(_transferAms.begin(), _transferAms.end(), stalled);
        if (it == _transferAms.end())
            return; // renewed already, or dropped
        qCInfo(lcAccount) << "Renewing a transfer manager: its connections are stuck or dead";
        _stalledAms.push_back(*it);
        // Proxy, policies and cookie jar are not copied here; transferAccessManager() brings them
        // over before it next hands the manager out.
        QNetworkAccessManager *fresh = _credentials->createQNAM();
        connectManagerSignals(fresh);
        *it = QSharedPointer<QNetworkAccessManager>(fresh, &AccessManagerRelease::release);
    }
    // Queued, so that the manager is not released from within its own finished() signal. The
    // direct call below covers a manager without running replies, from which no such signal would
    // come.
    connect(stalled, &QNetworkAccessManager::finished, this, &Account::releaseDrainedManagers, Qt::QueuedConnection);
    releaseDrainedManagers();
}

// A reply that has finished but is not yet deleted does not hold its manager back. Erasing drops
// the account's reference, and the deleter then lets the manager go through the event loop.
void Account::releaseDrainedManagers()
{
    _stalledAms.erase(std::remove_if(_stalledAms.begin(), _stalledAms.end(),
                                     [](const auto &am) { return unfinishedReplies(*am) == 0; }),
                      _stalledAms.end());
}

// Exchanges the managers at once, without parking the old ones as renewAccessManager() does, so
// replies still running on them are not waited for.
void Account::resetNetworkAccessManager()
{
    if (!_credentials || !_am)
        return;

    qCDebug(lcAccount) << "Resetting QNAM";
    dropTransferManagers();
    QNetworkCookieJar *jar = _am->cookieJar();
    const QNetworkProxy proxy = _am->proxy();

    bindAccessManager(_credentials->createQNAM());
    // While the application runs, the old manager goes by deleteLater, so its jar still exists
    // here and moves to the new manager before the old one is destroyed.
    _am->setCookieJar(jar);
    _am->setProxy(proxy);
}

// The value stored for the current type of credentials wins over a general one: with the type
// "http" and the key "user", "http_user" is read first and "user" only if that is null.
QVariant Account::credentialSetting(const QString &key) const
{
    if (!_credentials)
        return QVariant();
    const QVariant value = _settingsMap.value(_credentials->authType() + QLatin1Char('_') + key);
    return value.isNull() ? _settingsMap.value(key) : value;
}

// Writes under the prefixed key, so a general value of the same name stays as it is. Without
// credentials there is no prefix and nothing is stored.
void Account::setCredentialSetting(const QString &key, const QVariant &value)
{
    if (!_credentials)
        return;
    _settingsMap.insert(_credentials->authType() + QLatin1Char('_') + key, value);
}

QNetworkAccessManager *Account::networkAccessManager() const
{
    return _am.data();
}

QSharedPointer<QNetworkAccessManager> Account::sharedNetworkAccessManager() const
{
    return _am;
}

namespace {
int unfinishedReplies(const QNetworkAccessManager &am)
{
    // Replies are children of their manager until they are deleted.
    int count = 0;
    // Finished replies are skipped, as they may stay children for a while and would make an idle
    // manager look busy.
    for (const QObject *child : am.children()) {
        if (auto reply = qobject_cast<const QNetworkReply *>(child); reply && !reply->isFinished())
            ++count;
    }
    return count;
}

// What can be set on the main manager after it was made, taken over before each transfer.
void followManager(QNetworkAccessManager &follower, const QNetworkAccessManager &leader)
{
    if (follower.proxy() != leader.proxy())
        follower.setProxy(leader.proxy());
    follower.setRedirectPolicy(leader.redirectPolicy());
    follower.setStrictTransportSecurityEnabled(leader.isStrictTransportSecurityEnabled());
    follower.setTransferTimeout(leader.transferTimeout());
    follower.setAutoDeleteReplies(leader.autoDeleteReplies());
}
} // namespace

// Spreads transfers over a fixed set of managers, each with connections of its own, by taking the
// one with the fewest running replies. Returns null before credentials are set.
QNetworkAccessManager *Account::transferAccessManager()
{
    if (!_am || !_credentials)
        return nullptr;
    // Filled on first use and again after dropTransferManagers() has emptied the list.
    while (int(_transferAms.size()) < transferManagerCount) {
        QNetworkAccessManager *am = _credentials->createQNAM();
        connectManagerSignals(am);
        _transferAms.emplace_back(am, &AccessManagerRelease::release);
    }
    QNetworkAccessManager *chosen = nullptr;
    int fewest = 0;
    for (const auto &am : _transferAms) {
        const int busy = unfinishedReplies(*am);
        // Strictly fewer, so the earlier manager wins a tie: with 2, 0 and 0 running replies the
        // second is taken. transferManagerCount has to be at least 1, or chosen would stay null.
        if (!chosen || busy < fewest) {
            chosen = am.data();
            fewest = busy;
        }
    }
    followManager(*chosen, *_am);
    // Lent, not given: the main manager keeps owning the jar.
    if (chosen->cookieJar() != _am->cookieJar())
        lendCookieJarTo(chosen);
    return chosen;
}

// Makes a manager whose connections no earlier request has used. It is not kept in a list; the
// property marks it for tracked(), which releases it with its reply. The account's cookie jar is
// not lent to it here.
QNetworkAccessManager *Account::freshAccessManager()
{
    if (!_am || !_credentials)
        return nullptr;
    QNetworkAccessManager *am = _credentials->createQNAM();
    am->setProperty(oneRequestProperty, true);
    connectManagerSignals(am);
    followManager(*am, *_am);
    return am;
}

QList<QNetworkAccessManager *> Account::transferAccessManagers() const
{
    QList<QNetworkAccessManager *> managers;
    for (const auto &am : _transferAms)
        managers.append(am.data());
    return managers;
}

namespace {
// HEAD, GET and DELETE go out as plain operations only without a body; anything else that
// is not POST or PUT is a custom request.
template <typename Body>
QNetworkReply *sendByVerb(QNetworkAccessManager &am, const QByteArray &verb, const QNetworkRequest &req, Body body,
                          bool hasBody)
{
    if (verb == "HEAD" && !hasBody)
        return am.head(req);
    if (verb == "GET" && !hasBody)
        return am.get(req);
    if (verb == "POST")
        return am.post(req, body);
    if (verb == "PUT")
        return am.put(req, body);
    if (verb == "DELETE" && !hasBody)
        return am.deleteResource(req);
    return am.sendCustomRequest(req, verb, body);
}
} // namespace

// Picks the manager for the route and completes req, which is changed in place. Null means that
// nothing can be sent, and the sendRawRequest() overloads hand that on to their callers.
QNetworkAccessManager *Account::prepareRawRequest(const QUrl &url, QNetworkRequest &req, Route route)
{
    if (!_am) {
        qCWarning(lcAccount) << "No access manager: the account has no credentials yet";
        return nullptr;
    }
    QNetworkAccessManager *manager = route == Route::Transfer ? transferAccessManager()
        : route == Route::Fresh                                 ? freshAccessManager()
                                                                : _am.data();
    if (!manager)
        return nullptr;
    // The url property can be written around setUrl(); keep the manager's origin current.
    if (auto am = qobject_cast<AccessManager *>(manager))
        am->setCredentialsOrigin(_url);
    req.setUrl(url);
    // Replaces a TLS configuration that the caller put into req, so the account's own applies on
    // each route.
    req.setSslConfiguration(getOrCreateSslConfig());
    return manager;
}

// Each raw request passes here after sending. Without it a reply would escape both guards, and a
// manager made for one request would not be released.
QNetworkReply *Account::tracked(QNetworkReply *reply)
{
    if (reply && reply->manager() && reply->manager()->property(oneRequestProperty).toBool()) {
        QNetworkAccessManager *manager = reply->manager();
        // Waits for the reply's destruction, not its end: the reply is a child of the manager and
        // must stay readable after it has finished. With the manager as context, the connection
        // goes if the manager is destroyed first.
        connect(reply, &QObject::destroyed, manager, [manager] { AccessManagerRelease::release(manager); });
    }
    _stalledRequestGuard->track(reply);
    _silentRequestGuard->track(reply);
    return reply;
}

// A device counts as a body as soon as it is not null, even if it holds no bytes, so a GET with an
// empty device goes out as a custom request. The device has to stay alive until the reply has
// finished.
QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data,
                                       Route route)
{
    QNetworkAccessManager *am = prepareRawRequest(url, req, route);
    if (!am)
        return nullptr;
    return tracked(sendByVerb(*am, verb, req, data, data != nullptr));
}

// Here the bytes decide: an empty array means no body, so HEAD, GET and DELETE go out as plain
// operations.
QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &data,
                                       Route route)
{
    QNetworkAccessManager *am = prepareRawRequest(url, req, route);
    if (!am)
        return nullptr;
    return tracked(sendByVerb(*am, verb, req, data, !data.isEmpty()));
}

// A multipart is a body in itself, so verbs other than PUT and POST go out as custom requests. Qt
// does not take ownership of data, which has to live as long as the transfer.
QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *data,
                                       Route route)
{
    QNetworkAccessManager *am = prepareRawRequest(url, req, route);
    if (!am)
        return nullptr;
    if (verb == "PUT")
        return tracked(am->put(req, data));
    if (verb == "POST")
        return tracked(am->post(req, data));
    return tracked(am->sendCustomRequest(req, verb, data));
}

// The job has been started when it is returned. Signals should be connected before control goes
// back to the event loop, as fetchDavUser() does.
SimpleNetworkJob *Account::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data)
{
    auto job = new SimpleNetworkJob(sharedFromThis());
    job->startRequest(verb, url, req, data);
    return job;
}

// Empties the jar instead of replacing it, so transfer managers that borrow it lose the cookies as
// well. Needs a main manager whose jar is a CookieJar.
void Account::clearCookieJar()
{
    auto jar = _am ? qobject_cast<CookieJar *>(_am->cookieJar()) : nullptr;
    SKV_ASSERT(jar);
    if (!jar)
        return;
    jar->setAllCookies(QList<QNetworkCookie>());
    Q_EMIT wantsAccountSaved(this);
}

void Account::lendCookieJarTo(QNetworkAccessManager *guest)
{
    if (!_am || !guest)
        return;
    QNetworkCookieJar *jar = _am->cookieJar();
    // setCookieJar() makes the guest the jar's parent, and the guest's end would then delete a jar
    // that the main manager still uses. Putting the old parent back keeps the ownership where it
    // was.
    QObject *oldParent = jar->parent();
    guest->setCookieJar(jar);
    jar->setParent(oldParent);
}

// The account's id in the name keeps the accounts apart: the id "3" gives "cookies3.db".
QString Account::cookieJarPath()
{
    // Beside the configuration file, so that "--confdir" keeps the cookies there too.
    return ConfigFile().configPath() + QLatin1String("cookies") + id() + QLatin1String(".db");
}

// Drops cached logins and open connections of the main and transfer managers. Parked managers in
// _stalledAms are left alone, as they just finish the replies they have.
void Account::clearQNAMCache()
{
    if (!_am)
        return;
    _am->clearAccessCache();
    _am->clearConnectionCache();
    for (const auto &am : _transferAms) {
        am->clearAccessCache();
        am->clearConnectionCache();
    }
}

// The keychain is read asynchronously, so invalidCredentials() goes out before
// appPasswordRetrieved() brings the stored password.
void Account::handleInvalidCredentials()
{
    retrieveAppPassword();
    Q_EMIT invalidCredentials();
}

// The default configuration is built again on each call and not stored, so a changed system
// default takes effect until setSslConfiguration() has supplied one.
QSslConfiguration Account::getOrCreateSslConfig()
{
    if (!_sslConfiguration.isNull())
        return _sslConfiguration;

    QSslConfiguration sslConfig = QSslConfiguration::defaultConfiguration();
    // These options are negative ones: setting them to false allows session tickets, sharing and
    // persistence, so a later connection can resume a TLS session.
    for (const auto option : sessionOptions)
        sslConfig.setSslOption(option, false);
    sslConfig.setOcspStaplingEnabled(Theme::instance()->enableStaplingOCSP());
    return sslConfig;
}

void Account::setSslConfiguration(const QSslConfiguration &config)
{
    _sslConfiguration = config;
}

// Replaces the list, while addApprovedCerts() appends to it without looking for duplicates.
void Account::setApprovedCerts(const QList<QSslCertificate> &certs)
{
    _approvedCerts = certs;
}

void Account::addApprovedCerts(const QList<QSslCertificate> &certs)
{
    _approvedCerts += certs;
}

// Certificates that were refused before lead to a question again after this.
void Account::resetRejectedCertificates()
{
    _rejectedCertificates.clear();
}

void Account::setSslErrorHandler(AbstractSslErrorHandler *handler)
{
    _sslErrorHandler.reset(handler);
}

// Decides whether a reply may go on in spite of TLS errors. Returning without ignoreSslErrors()
// lets the request fail, which is what happens for certificates refused earlier, without a
// handler, and after a new refusal. The job's timeout is paused meanwhile, as the answer may take
// a person a while.
void Account::slotHandleSslErrors(QNetworkReply *reply, QList<QSslError> errors)
{
    NetworkJobTimeoutPauser pauser(reply);

    QString out;
    QDebug(&out) << "SSL-Errors happened for url " << reply->url().toString();
    // One certificate not refused before turns this to false, so a mix of refused and new ones is
    // asked about again. An empty error list leaves it true and ends in the early return.
    bool allPreviouslyRejected = true;
    for (const QSslError &error : qAsConst(errors)) {
        if (!_rejectedCertificates.contains(error.certificate()))
            allPreviouslyRejected = false;
        QDebug(&out) << "\tError in " << error.certificate() << ":" << error.errorString() << "(" << error.error() << ")"
                     << "\n";
    }
    qCInfo(lcAccount) << "ssl errors" << out;
    qCInfo(lcAccount) << reply->sslConfiguration().peerCertificateChain();

    if (allPreviouslyRejected) {
        qCInfo(lcAccount) << out << "Certs not trusted by user decision, returning.";
        return;
    }

    if (!_sslErrorHandler) {
        qCWarning(lcAccount) << Q_FUNC_INFO << "called without valid SSL error handler for account" << url();
        return;
    }

    // The handler may run a modal dialog, during which the manager can be replaced or the reply destroyed.
    const QSharedPointer<QNetworkAccessManager> keepManager = _am;
    const auto keepTransferManagers = _transferAms;
    QPointer<QNetworkReply> guard(reply);
    QList<QSslCertificate> approvedCerts;

    if (_sslErrorHandler->handleErrors(errors, reply->sslConfiguration(), &approvedCerts, sharedFromThis())) {
        // The handler may have let the event loop run, so the reply has to be checked before it is
        // used again.
        if (!guard)
            return;
        // The list can be empty although the handler agreed; the request then goes on and nothing
        // is saved for later ones.
        if (!approvedCerts.isEmpty()) {
            addApprovedCerts(approvedCerts);
            Q_EMIT wantsAccountSaved(this);
            qCInfo(lcAccount) << out << "Certs are known and trusted! This is not an actual error.";
        }
        // Covers just the errors that the handler was shown; a different error would still end the
        // request.
        reply->ignoreSslErrors(errors);
        return;
    }

    // If the reply vanished during the question, no refusal is recorded, and the next request asks
    // again.
    if (!guard)
        return;
    rejectCertificates(errors);
}

// Certificates are kept once each, for the comparison in slotHandleSslErrors() until
// resetRejectedCertificates().
void Account::rejectCertificates(const QList<QSslError> &errors)
{
    for (const QSslError &error : errors) {
        if (!_rejectedCertificates.contains(error.certificate()))
            _rejectedCertificates.append(error.certificate());
    }
}

// Stored before the signal, so a receiver that asks for serverVersionInt() already gets the new
// number; the old text goes along as an argument.
void Account::setServerVersion(const QString &version)
{
    if (version == _serverVersion)
        return;
    const QString oldServerVersion = _serverVersion;
    _serverVersion = version;
    Q_EMIT serverVersionChanged(this, version, oldServerVersion);
}

int Account::serverVersionInt() const
{
    const QStringList components = _serverVersion.split(QLatin1Char('.'));
    const auto part = [&components](int i) { return i < components.size() ? components.at(i).toInt() : 0; };
    return makeServerVersion(part(0), part(1), part(2));
}

// An unknown version is not called unsupported, so the account is not rejected before the server
// has told its version.
bool Account::serverVersionUnsupported() const
{
    if (serverVersionInt() == 0)
        return false;
    return serverVersionInt() < makeServerVersion(16, 0, 0);
}

// An unknown version counts as supporting this. The two checks that follow have no such exception
// and compare the number as it is.
bool Account::secureFileDropSupported() const
{
    if (serverVersionInt() == 0)
        return true;
    return serverVersionInt() >= makeServerVersion(26, 0, 0);
}

bool Account::isUsernamePrefillSupported() const
{
    return serverVersionInt() >= makeServerVersion(24, 0, 0);
}

bool Account::isChecksumRecalculateRequestSupported() const
{
    return serverVersionInt() >= makeServerVersion(checksumRecalculateMinMajor, 0, 0);
}

int Account::checksumRecalculateServerVersionMinSupportedMajor() const
{
    return checksumRecalculateMinMajor;
}

// The signal goes out before the status connector and push are set up, so its receivers see the
// new capabilities but possibly still the old connector.
void Account::setCapabilities(const QVariantMap &caps)
{
    _capabilities = Capabilities(caps);
    Q_EMIT capabilitiesChanged();
    setupUserStatusConnector();
    trySetupPushNotifications();
}

bool Account::shouldSkipE2eeMetadataChecksumValidation() const
{
    // Metadata checksums are always validated, whatever an old setting says.
    return false;
}

void Account::resetShouldSkipE2eeMetadataChecksumValidation()
{
    _skipE2eeMetadataChecksumValidation = false;
    Q_EMIT wantsAccountSaved(this);
}

void Account::setAskUserForMnemonic(bool ask)
{
    _e2eAskUserForMnemonic = ask;
    Q_EMIT askUserForMnemonicChanged();
}

// In milliseconds; replaces the default of pushNotificationsReconnectMsec.
void Account::setPushNotificationsReconnectInterval(int interval)
{
    _pushNotificationsReconnectTimer.setInterval(interval);
}

// Called on new credentials, on new capabilities and by the reconnect timer. The timer is stopped
// first, so no second attempt overlaps this one; if the attempt fails, disablePushNotifications()
// starts it again.
void Account::trySetupPushNotifications()
{
    _pushNotificationsReconnectTimer.stop();

    if (!_capabilities.availablePushNotifications())
        return;
    // Without a login the server would only refuse it; the next login sets push up again.
    if (!_credentials || !_credentials->ready())
        return;

    qCInfo(lcAccount) << "Try to setup push notifications";

    if (!_pushNotifications) {
        _pushNotifications = new PushNotifications(this, this);
        connect(_pushNotifications, &PushNotifications::ready, this, &Account::onPushNotificationsReady);
        connect(_pushNotifications, &PushNotifications::connectionLost, this, &Account::disablePushNotifications);
        connect(_pushNotifications, &PushNotifications::authenticationFailed, this, &Account::disablePushNotifications);
    }
    // Also called on an object that exists already, which is how a lost connection is set up again
    // without connecting the signals twice.
    _pushNotifications->setup();
}

void Account::stopPushNotifications()
{
    _pushNotificationsReconnectTimer.stop();
    // The member is null before the destructor runs, so a connectionLost() sent while closing
    // finds no object in disablePushNotifications() and does not start the timer again.
    delete std::exchange(_pushNotifications, nullptr);
}

void Account::onPushNotificationsReady()
{
    _pushNotificationsReconnectTimer.stop();
    Q_EMIT pushNotificationsReady(this);
}

// Keeps the object for the next attempt instead of deleting it, and arms the timer that makes this
// attempt.
void Account::disablePushNotifications()
{
    qCInfo(lcAccount) << "Disable push notifications object because authentication failed or connection lost";
    if (!_pushNotifications)
        return;
    if (!_pushNotifications->isReady())
        Q_EMIT pushNotificationsDisabled(this);
    // A running timer is left alone: starting it again on each further failure would push the next
    // attempt back.
    if (!_pushNotificationsReconnectTimer.isActive())
        _pushNotificationsReconnectTimer.start();
}

// Makes a new connector in place of the old one and asks for the status at once, so each change of
// capabilities brings a fresh status. Needs the self-reference that create() sets.
void Account::setupUserStatusConnector()
{
    _userStatusConnector = std::make_shared<OcsUserStatusConnector>(sharedFromThis());
    connect(_userStatusConnector.get(), &UserStatusConnector::userStatusFetched, this, [this](const UserStatus &) {
        Q_EMIT userStatusChanged();
    });
    connect(_userStatusConnector.get(), &UserStatusConnector::serverUserStatusChanged, this, &Account::serverUserStatusChanged);
    connect(_userStatusConnector.get(), &UserStatusConnector::messageCleared, this, [this] { Q_EMIT userStatusChanged(); });
    _userStatusConnector->fetchUserStatus();
}

// The two arguments decide just whether the server offers direct editing: if either is empty,
// nothing is asked. The request itself goes to Protocol::directEditingPath.
void Account::fetchDirectEditors(const QUrl &directEditingURL, const QString &directEditingETag)
{
    if (directEditingURL.isEmpty() || directEditingETag.isEmpty())
        return;
    // Not a child: a job may hold the last reference to this account.
    auto job = new JsonApiJob(sharedFromThis(), QLatin1String(Protocol::directEditingPath));
    connect(job, &JsonApiJob::jsonReceived, this, &Account::slotDirectEditingRecieved);
    job->start();
}

// Missing levels in the JSON become empty objects, so a malformed answer leads to an empty loop
// and adds no editor.
void Account::slotDirectEditingRecieved(const QJsonDocument &json)
{
    const QJsonObject editors = json.object()
                                    .value(QStringLiteral("ocs")).toObject()
                                    .value(QStringLiteral("data")).toObject()
                                    .value(QStringLiteral("editors")).toObject();
    for (const QString &key : editors.keys()) {
        const QJsonObject editor = editors.value(key).toObject();
        const QString id = editor.value(QStringLiteral("id")).toString();
        const QString name = editor.value(QStringLiteral("name")).toString();
        // An editor without an id or a name is skipped, and the others are still added.
        if (id.isEmpty() || name.isEmpty())
            continue;
        auto directEditor = new DirectEditor(id, name, this);
        for (const QJsonValue &mimeType : editor.value(QStringLiteral("mimetypes")).toArray())
            directEditor->addMimetype(mimeType.toString().toLatin1());
        for (const QJsonValue &mimeType : editor.value(QStringLiteral("optionalMimetypes")).toArray())
            directEditor->addOptionalMimetype(mimeType.toString().toLatin1());
        _capabilities.addDirectEditor(directEditor);
    }
}

// Starts the request and returns; the outcome arrives as lockFileSuccess() or as lockFileError()
// with a text for the user. The state asked for is captured, since the text of a failure depends
// on it.
void Account::setLockFileState(const QString &serverRelativePath, SyncJournalDb *const journal,
                               const SyncFileItem::LockStatus lockStatus)
{
    auto job = new LockFileJob(sharedFromThis(), journal, serverRelativePath, lockStatus);
    connect(job, &LockFileJob::finishedWithoutError, this, [this] { Q_EMIT lockFileSuccess(); });
    connect(job, &LockFileJob::finishedWithError, this,
            [lockStatus, serverRelativePath, this](const int httpErrorCode, const QString &errorString, const QString &lockOwnerName) {
                // Drops the leading slash for display: "/Docs/a.txt" becomes "Docs/a.txt".
                const QString fileName = serverRelativePath.mid(1);
                QString errorMessage;
                // 423 is tested first, because here the owner of the lock says more than the error
                // text, whichever change was asked for.
                if (httpErrorCode == 423) {
                    errorMessage = tr("File %1 is already locked by %2.").arg(fileName, lockOwnerName);
                } else if (lockStatus == SyncFileItem::LockStatus::LockedItem) {
                    errorMessage = tr("Lock operation on %1 failed with error %2").arg(fileName, errorString);
                } else {
                    errorMessage = tr("Unlock operation on %1 failed with error %2").arg(fileName, errorString);
                }
                Q_EMIT lockFileError(errorMessage);
            });
    job->start();
}

// Answers from the local journal without asking the server; a path with no valid record counts as
// unlocked.
SyncFileItem::LockStatus Account::fileLockStatus(SyncJournalDb *const journal, const QString &folderRelativePath) const
{
    SyncJournalFileRecord record;
    if (journal->getFileRecord(folderRelativePath, &record) && record.isValid() && record._lockInfo._locked)
        return SyncFileItem::LockStatus::LockedItem;
    return SyncFileItem::LockStatus::UnlockedItem;
}

// Only a lock of the type UserLock whose owner is this account's user id qualifies. The check
// relies on the journal, and an unknown file gives false.
bool Account::fileCanBeUnlocked(SyncJournalDb *const journal, const QString &folderRelativePath) const
{
    SyncJournalFileRecord record;
    if (!journal->getFileRecord(folderRelativePath, &record) || !record.isValid())
        return false;
    return record._lockInfo._lockOwnerType == static_cast<qint64>(SyncFileItem::LockOwnerType::UserLock)
        && record._lockInfo._lockOwnerId == davUser();
}

// The suffix keeps this entry apart from others of the same user: "ann" is looked up as
// "ann_app-password", together with the server address and the account's id.
QString Account::appPasswordKeychainKey(const QString &user) const
{
    return AbstractCredentials::keychainKey(keychainUrl().toString(), user + QLatin1String("_app-password"), id());
}

// Without an id the entry could not be told apart from that of another account, so nothing is
// written yet and a later call can still do it. deleteAppPassword() clears the flag and so allows
// a new write.
void Account::writeAppPasswordOnce(QString appPassword)
{
    if (_wroteAppPassword || id().isEmpty() || appPassword.isEmpty())
        return;

    // Every finished request asks for this write: one is enough, even while it is on its way.
    _wroteAppPassword = true;
    auto job = new KeychainJob(KeychainJob::Write, Theme::instance()->appName(), appPasswordKeychainKey(davUser()), this);
    job->setInsecureFallback(false);
    job->setBinaryData(appPassword.toLatin1());
    connect(job, &KeychainJob::finished, this, [](KeychainJob *incoming) {
        if (incoming->error() != KeychainJob::NoError)
            qCWarning(lcAccount) << "Unable to store appPassword in keychain" << incoming->errorString();
        else
            qCInfo(lcAccount) << "appPassword stored in keychain";
    });
    job->start();
}

// Answers through appPasswordRetrieved() in each case; an empty password stands for a failed read
// as well as for an empty entry.
void Account::retrieveAppPassword()
{
    const QString user = _credentials ? _credentials->user() : QString();
    auto job = new KeychainJob(KeychainJob::Read, Theme::instance()->appName(), appPasswordKeychainKey(user), this);
    job->setInsecureFallback(false);
    connect(job, &KeychainJob::finished, this, [this](KeychainJob *incoming) {
        QString password;
        if (incoming->error() == KeychainJob::NoError && !incoming->binaryData().isEmpty())
            password = QString::fromUtf8(incoming->binaryData());
        Q_EMIT appPasswordRetrieved(password);
    });
    job->start();
}

// The entry is addressed by the login name of the credentials, so this has to run while they are
// still set.
void Account::deleteAppPassword()
{
    const QString user = _credentials ? _credentials->user() : QString();
    const QString key = appPasswordKeychainKey(user);
    if (key.isEmpty()) {
        qCDebug(lcAccount) << "appPassword is empty";
        return;
    }

    auto job = new KeychainJob(KeychainJob::Delete, Theme::instance()->appName(), key, this);
    job->setInsecureFallback(false);
    connect(job, &KeychainJob::finished, this, [this](KeychainJob *incoming) {
        // A missing entry is logged as information and not as a warning, because the wanted state
        // is reached.
        const auto error = incoming->error();
        if (error == KeychainJob::NoError)
            qCInfo(lcAccount) << "appPassword deleted from keychain";
        else if (error == KeychainJob::EntryNotFound)
            qCInfo(lcAccount) << "no appPassword entry found";
        else
            qCWarning(lcAccount) << "Unable to delete appPassword from keychain" << incoming->errorString();
        // Reset whatever the result, so that the next login can store its password.
        _wroteAppPassword = false;
    });
    job->start();
}

void Account::deleteAppToken()
{
    // Not a child: the account manager drops the account right after this, and the job then
    // holds its last reference; as a child it would be deleted again from its own destructor.
    const auto job = new DeleteJob(sharedFromThis(), Utility::concatUrlPath(url(), QLatin1String(Protocol::appPasswordPath)));
    connect(job, &DeleteJob::finishedSignal, this, [this](QNetworkReply *reply) {
        const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Both conditions are needed: an answer such as 204 carries no network error but does not
        // count as a removed token here.
        const bool success = httpCode == 200 && reply->error() == QNetworkReply::NoError;
        if (success)
            qCInfo(lcAccount) << "AppToken for user: " + displayName() + " has been removed.";
        else
            qCWarning(lcAccount) << "AppToken remove failed for user: " + displayName() + " with code: " + QString::number(httpCode);
        Q_EMIT appTokenDeleted(success, httpCode);
    });
    job->start();
}

// A user id that is already known, for instance from the saved settings, spares the request, and
// credentialsFetched() goes out at once. Otherwise fetchDavUser() emits it after the answer.
void Account::slotCredentialsFetched()
{
    if (!_davUser.isEmpty()) {
        qCDebug(lcAccount) << "User id already fetched.";
        Q_EMIT credentialsFetched(credentials());
        return;
    }
    qCDebug(lcAccount) << "User id not set. Fetch it.";
    fetchDavUser();
}

// Asks the OCS user endpoint for the user id; login goes on whatever the answer.
void Account::fetchDavUser()
{
    QUrl fetchUrl = Utility::concatUrlPath(url(), QLatin1String(Protocol::ocsUserPath));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    fetchUrl.setQuery(query);

    QNetworkRequest request;
    // The OCS interface expects this header on its requests.
    request.setRawHeader(Protocol::ocsApiRequestHeader, "true");
    auto job = sendRequest("GET", fetchUrl, request);
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this](QNetworkReply *reply) {
        const QJsonObject ocs = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("ocs")).toObject();
        // OCS puts a status of its own into the body, and a request that succeeded for HTTP can
        // still have failed there, so both are checked below.
        const int statusCode = ocs.value(QStringLiteral("meta")).toObject().value(QStringLiteral("statuscode")).toInt();
        if (reply->error() == QNetworkReply::NoError && statusCode == Protocol::ocsV1Ok) {
            // An answer without an id gives an empty text, which equals the unset _davUser and so
            // changes nothing in setDavUser().
            setDavUser(ocs.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString());
        } else {
            qCWarning(lcAccount) << "Could not fetch user id. Login will probably not work.";
        }
        // Sent after a failure too. The id is stored before, so receivers find it in davUser();
        // after a failure they get the login name from there.
        Q_EMIT credentialsFetched(credentials());
    });
}

void Account::slotCredentialsAsked()
{
    Q_EMIT credentialsAsked(credentials());
}

} // namespace SKV
