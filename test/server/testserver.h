// SPDX-License-Identifier: GPL-2.0-or-later
// The project's test server: plays the file server over HTTP(S) on loopback for tests and
// end-to-end runs. It holds users with their in-memory file trees, the status document, the
// capabilities, scripted faults and a log of every request. Features add endpoints with
// addRoute(). A test owns its server; the server owns its connections.
#pragma once

#include "filetree.h"
#include "httprequest.h"
#include "httpresponse.h"
#include "serverfault.h"
#include "testcertificates.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>
#include <QVector>

#include <functional>
#include <map>
#include <memory>

namespace SKV {
namespace Test {

class ActivityApi;
class HttpConnection;
class ControlApi;
class LoginFlowV2;
class WebLoginFlow;
class PushServer;
class SharingApi;
class UnifiedSearchApi;

class TestServer : public QTcpServer
{
    Q_OBJECT
public:
    // user is the authenticated user name, empty for routes open to everyone.
    using Handler = std::function<HttpResponse(const HttpRequest &request, const QString &user)>;

    explicit TestServer(QObject *parent = nullptr);
    ~TestServer() override;

    // Listens on 127.0.0.1; port 0 picks a free one.
    bool start(quint16 port = 0);
    QUrl url() const; // "http(s)://127.0.0.1:<port>" without a trailing "/"
    QUrl davUrl(const QString &user) const; // the user's WebDAV files root, with a trailing "/"
    QString davPath(const QString &user) const; // the same as a decoded path

    // TLS, set before start(); a required client certificate must be signed by certificates.ca.
    void setTls(const TestCertificates &certificates, bool requireClientCertificate = false);
    bool usesTls() const { return _tls.isValid(); }

    // Users and their files.
    void addUser(const QString &user, const QString &password, const QString &displayName = QString());
    void addAppPassword(const QString &user, const QString &appPassword);
    // OAuth2 access tokens: a request with "Bearer <token>" is the token's user.
    void addAccessToken(const QString &user, const QString &accessToken) { _accessTokens.insert(accessToken, user); }
    void revokeAccessTokens() { _accessTokens.clear(); }
    void setQuota(const QString &user, qint64 totalBytes); // negative: the server's "unlimited" codes
    FileTree *tree(const QString &user); // null for an unknown user
    // True for a known user with this password or one of their app passwords.
    bool checkPassword(const QString &user, const QString &password) const;

    // A user lock (ownerType 0) or an application lock (1) of a file, as LOCK answers it.
    struct FileLock
    {
        QString owner; // empty: not locked
        QString ownerDisplayName;
        int ownerType = 0;
        QString editor;
        qint64 time = 0;
        qint64 timeout = 0;
    };
    FileLock fileLock(const QString &user, const QString &path) const { return _fileLocks.value(user + QLatin1Char('/') + path); }
    void setFileLock(const QString &user, const QString &path, const FileLock &lock) { _fileLocks.insert(user + QLatin1Char('/') + path, lock); }

    // The user-status API: the user's status object and the server's predefined statuses.
    QJsonObject &userStatus(const QString &user);
    QJsonArray &predefinedStatuses() { return _predefinedStatuses; }
    // Hovercard actions of a user id, and the direct-editing document ("editors", "creators").
    void setHovercardActions(const QString &userId, const QJsonArray &actions) { _hovercardActions.insert(userId, actions); }
    QJsonObject &directEditing() { return _directEditing; }
    // The navigation apps ("id", "name", "href", "icon" each); their ETag follows the content.
    void setNavigationApps(const QJsonArray &apps) { _navigationApps = apps; }
    QByteArray navigationAppsEtag() const;
    // A file served to anyone by GET, e.g. an icon.
    void addStaticFile(const QString &path, const QByteArray &body, const QByteArray &contentType);

    // Serves the push web socket on the server's own port (wss when the server uses TLS) and
    // announces it in the capabilities. Owned by the server.
    PushServer *enablePush();
    // The sharing API's share store, shared-with-me entries and sharee candidates.
    SharingApi &sharing() { return *_sharing; }
    // The unified-search providers and the pages they answer.
    UnifiedSearchApi &unifiedSearch() { return *_unifiedSearch; }
    // The activities, notifications and chats of the tray.
    ActivityApi &activities() { return *_activityApi; }
    bool hasUser(const QString &user) const { return _users.count(user) > 0; }
    // Replaces a user's app passwords (a user file read again owns the whole list).
    void setAppPasswords(const QString &user, const QStringList &appPasswords);

    // Users with passwords, app passwords and file trees as one document, for a server that
    // keeps its data between runs. restoreState changes nothing unless the whole document reads.
    QJsonObject saveState() const;
    bool restoreState(const QJsonObject &state, QString *error);
    // The same per user, without the files: password, app passwords, display name, quota.
    QStringList userNames() const;
    QJsonObject userAccount(const QString &user) const;
    // Adds or replaces a user with the account data and files of a stored state.
    void restoreUser(const QString &user, const QJsonObject &account, std::unique_ptr<FileTree> tree);
    // The user who logs in when a browser visits a login page (OAuth2 authorisation, login
    // flow v2); empty: nobody, the page refuses.
    void setLoginFlowUser(const QString &user) { _loginFlowUser = user; }
    QString loginFlowUser() const { return _loginFlowUser; }
    LoginFlowV2 &loginFlowV2() { return *_loginFlowV2; }
    // The legacy web login form of the embedded browser.
    WebLoginFlow &webLoginFlow() { return *_webLoginFlow; }

    // "status.php": its document and where it is served ("/status.php", or the fallback folder).
    QJsonObject &status() { return _status; }
    void setStatusPath(const QString &path) { _statusPath = path; }

    // The document under "ocs" / "data" / "capabilities".
    QJsonObject &capabilities() { return _capabilities; }
    // The OCS status code a path answers with instead of the success code.
    void setOcsStatusCode(const QString &path, int code) { _ocsStatusCodes.insert(path, code); }

    // Faults; the first matching one wins.
    void addFault(const ServerFault &fault) { _faults.append(fault); }
    void clearFaults() { _faults.clear(); }
    // A fault of the connections themselves, as a proxy or load balancer that restarts: while on,
    // every new connection is accepted and at once reset, before anything of it is read; turning
    // it on resets the open connections too.
    void setResetConnections(bool on);
    // The same for a while of real time, for the standalone server (its control requests are
    // reset too meanwhile); a new storm replaces the one that runs.
    void resetConnectionsFor(int durationMs);
    bool resetsConnections() const { return _resetConnections; }
    int resetConnectionCount() const { return _resetConnectionCount; } // open or new, reset so far

    // A redirect of every request with this method and path (3xx status, Location target).
    void addRedirect(const QByteArray &method, const QString &path, int status, const QByteArray &location);

    // A barrier: the next count replies to requests of this method wait until all count requests
    // are in, then go out by themselves in the order they came; shows how many requests a client
    // keeps open at once. Unlike the Hold delivery, the test releases nothing.
    void answerTogether(const QByteArray &method, int count);
    // Sends the replies that faults with the Hold delivery keep back, in the order they came,
    // so a test decides when (and in which order) answers arrive.
    void releaseHeldReplies();
    int heldReplyCount() const { return _heldUntilReleased.size(); }

    // Every request received, in order (control requests excluded).
    const QVector<HttpRequest> &requests() const { return _log; }
    QVector<HttpRequest> requests(const QByteArray &method, const QString &path = QString()) const;
    void clearRequests() { _log.clear(); }

    // Adds an endpoint: the longest matching path prefix wins; method "*" matches every method.
    // Adding one again for the same method and prefix replaces it.
    void addRoute(const QByteArray &method, const QString &pathPrefix, bool requiresAuth, const Handler &handler);

    // Reply bodies above 16 KiB leave no faster than this (0: unlimited), for bandwidth tests.
    void setDownloadBytesPerSecond(qint64 bytesPerSecond) { _downloadBytesPerSecond = bytesPerSecond; }

    // The standalone program's control endpoint under "/_control/", for loopback peers only.
    void setControlEnabled(bool enabled) { _controlEnabled = enabled; }
    // A part of the control endpoint that an endpoint adds for itself: "/_control/<area>...".
    using ControlHandler = std::function<HttpResponse(const HttpRequest &request)>;
    void addControlArea(const QString &area, const ControlHandler &handler) { _controlAreas.insert(area, handler); }
    ControlHandler controlArea(const QString &area) const { return _controlAreas.value(area); }

    // An OCS envelope reply (JSON) for the request's API version and the path's status code.
    HttpResponse ocsReply(const HttpRequest &request, const QJsonValue &data) const;
    // The same with a given status code and message; version 2 puts a 4xx or 5xx code into
    // the HTTP status as well.
    HttpResponse ocsReply(const HttpRequest &request, int code, const QString &message, const QJsonValue &data) const;
    static HttpResponse jsonReply(int status, const QJsonDocument &document);

Q_SIGNALS:
    void requestReceived(const SKV::Test::HttpRequest &request);
    // After the server's answer to a logged request was made (its delivery may still wait).
    void requestAnswered(const SKV::Test::HttpRequest &request, int status);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    struct User
    {
        QString password;
        QStringList appPasswords;
        QString displayName;
        qint64 quotaTotal = -3;
        std::unique_ptr<FileTree> tree;
    };
    struct Route
    {
        QByteArray method;
        QString prefix;
        bool requiresAuth;
        Handler handler;
    };

    struct HeldReply
    {
        QPointer<HttpConnection> connection;
        HttpRequest request;
        HttpResponse response;
        ReplyDelivery delivery;
    };

    void onRequest(HttpConnection *connection, const HttpRequest &request);
    void respond(HttpConnection *connection, const HttpRequest &request, const HttpResponse &response,
                 const ReplyDelivery &delivery = {});
    HttpResponse dispatch(const HttpRequest &request);
    const Route *findRoute(const HttpRequest &request) const;
    bool takeFault(const HttpRequest &request, ServerFault *fault);
    QString authenticate(const HttpRequest &request) const;
    HttpResponse unauthorized() const;
    void addCoreRoutes();
    void addServiceRoutes();
    QString requestPassword(const HttpRequest &request) const;

    HttpResponse serveDav(const HttpRequest &request, const QString &user);
    HttpResponse serveCapabilities(const HttpRequest &request);
    HttpResponse serveUser(const HttpRequest &request, const QString &user);
    HttpResponse serveLock(const HttpRequest &request, const QString &user);
    HttpResponse serveUserStatus(const HttpRequest &request, const QString &user);

    TestCertificates _tls;
    bool _requireClientCertificate = false;
    PushServer *_push = nullptr; // a child, once enabled
    std::map<QString, User> _users;
    QJsonObject _status;
    QString _statusPath;
    QJsonObject _capabilities;
    QHash<QString, int> _ocsStatusCodes;
    QHash<QString, QString> _accessTokens; // token -> user
    QVector<ServerFault> _faults;
    QVector<HttpRequest> _log;
    QVector<Route> _routes;
    bool _controlEnabled = false;
    QHash<QString, ControlHandler> _controlAreas;
    bool _resetConnections = false;
    int _resetConnectionCount = 0;
    QTimer *_resetStormEnd = nullptr; // a child, made by the first timed storm
    // The connection whose control request is being answered; a storm it starts spares it, so
    // that the answer arrives.
    HttpConnection *_controlConnection = nullptr;
    QHash<QString, FileLock> _fileLocks; // by user + "/" + path
    QHash<QString, QJsonObject> _userStatuses;
    QJsonArray _predefinedStatuses;
    QHash<QString, QJsonArray> _hovercardActions;
    QJsonObject _directEditing;
    QJsonArray _navigationApps;
    std::unique_ptr<ControlApi> _control;
    std::unique_ptr<SharingApi> _sharing;
    std::unique_ptr<UnifiedSearchApi> _unifiedSearch;
    std::unique_ptr<ActivityApi> _activityApi;
    std::unique_ptr<LoginFlowV2> _loginFlowV2;
    std::unique_ptr<WebLoginFlow> _webLoginFlow;
    QString _loginFlowUser;
    qint64 _downloadBytesPerSecond = 0;
    QByteArray _togetherMethod;
    int _togetherCount = 0;
    QVector<HeldReply> _waitingTogether;
    QVector<HeldReply> _heldUntilReleased;
};

} // namespace Test
} // namespace SKV
