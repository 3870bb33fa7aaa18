// SPDX-License-Identifier: GPL-2.0-or-later
#include "testserver.h"
#include "loginflowv2.h"
#include "webloginflow.h"
#include "controlapi.h"
#include "httpconnection.h"
#include "pushserver.h"
#include "sharingapi.h"
#include "unifiedsearchapi.h"
#include "activityapi.h"
#include "webdavhandler.h"

#include "protocolconstants.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSslConfiguration>
#include <QSslSocket>

#include <sys/socket.h>
#include <unistd.h>

#include <utility>

// Serves HTTP or HTTPS on the loopback address for tests. Each accepted socket is wrapped in an
// HttpConnection, whose requestReady signal leads to onRequest. Control requests are split off
// there; other requests are logged, then answered by a scripted fault or by dispatch, which picks
// a route, authenticates and calls its handler. Finally respond sends the reply or keeps it back
// for a later release. TLS settings and the push hook are read when a connection is accepted, so
// they have to be set before the client connects.
Q_LOGGING_CATEGORY(lcTestServer, "corvane.test.server", QtInfoMsg)

namespace SKV {
namespace Test {

namespace {
const QString davRoot = QStringLiteral("/remote.php/dav/files/");
const QString controlPrefix = QStringLiteral("/_control/");
// Both codes lie outside the HTTP range; ocsReply translates them to 401 and 404 for version 2
// paths.
constexpr int ocsV2Unauthorised = 997;
constexpr int ocsV2NotFound = 998;

// A close with a zero linger time sends a reset instead of the orderly end of the connection.
void resetSocket(qintptr descriptor)
{
    // Switches lingering on with zero seconds. This alone sends nothing: the reset goes out when
    // the descriptor is closed, so callers set it first and close afterwards.
    const linger now{1, 0};
    ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &now, sizeof now);
}
} // namespace

TestServer::TestServer(QObject *parent)
    : QTcpServer(parent)
    , _statusPath(QLatin1Char('/') + QLatin1String(Protocol::statusPath))
{
    _status = QJsonObject{{QStringLiteral("installed"), true}, {QStringLiteral("maintenance"), false},
        {QStringLiteral("needsDbUpgrade"), false}, {QStringLiteral("version"), QStringLiteral("30.0.0.0")},
        {QStringLiteral("versionstring"), QStringLiteral("30.0.0")}, {QStringLiteral("edition"), QString()},
        {QStringLiteral("productname"), QStringLiteral("Vantora test server")}, {QStringLiteral("extendedSupport"), false}};
    _capabilities = QJsonObject{{QStringLiteral("core"), QJsonObject{{QStringLiteral("pollinterval"), 60},
                                                             {QStringLiteral("webdav-root"), QStringLiteral("remote.php/webdav")}}},
        {QStringLiteral("dav"), QJsonObject{{QStringLiteral("chunking"), QStringLiteral("1.0")}}},
        {QStringLiteral("files"), QJsonObject{{QStringLiteral("bigfilechunking"), true}}},
        {QStringLiteral("checksums"), QJsonObject{{QStringLiteral("supportedTypes"), QJsonArray{QStringLiteral("SHA1")}},
                                          {QStringLiteral("preferredUploadType"), QStringLiteral("SHA1")}}}};
    // Runs before the API objects receive the server. As addRoute replaces a route with the same
    // method and prefix, one registered later would win over a core route.
    addCoreRoutes();
    _sharing = std::make_unique<SharingApi>(this);
    _unifiedSearch = std::make_unique<UnifiedSearchApi>(this);
    _activityApi = std::make_unique<ActivityApi>(this);
    _loginFlowV2 = std::make_unique<LoginFlowV2>(this);
    _webLoginFlow = std::make_unique<WebLoginFlow>(this);
}

TestServer::~TestServer() = default;

// Port 0 lets the system choose a free port, which url() then reports.
bool TestServer::start(quint16 port)
{
    if (!listen(QHostAddress::LocalHost, port)) {
        qCWarning(lcTestServer) << "cannot listen:" << errorString();
        return false;
    }
    return true;
}

// The port is known only while the server listens, so call this after start().
QUrl TestServer::url() const
{
    QUrl result;
    result.setScheme(usesTls() ? QStringLiteral("https") : QStringLiteral("http"));
    result.setHost(QStringLiteral("127.0.0.1"));
    result.setPort(serverPort());
    return result;
}

// Ends in a slash and names the root of the user's files, for example /remote.php/dav/files/alice/
// for alice.
QString TestServer::davPath(const QString &user) const
{
    return davRoot + user + QLatin1Char('/');
}

QUrl TestServer::davUrl(const QString &user) const
{
    QUrl result = url();
    result.setPath(davPath(user));
    return result;
}

// incomingConnection reads these for each new socket; connections that are already open keep what
// they were set up with.
void TestServer::setTls(const TestCertificates &certificates, bool requireClientCertificate)
{
    _tls = certificates;
    _requireClientCertificate = requireClientCertificate;
}

// Adding a known user again changes the password and display name but keeps the file tree, app
// passwords and quota. An empty display name falls back to the user name.
void TestServer::addUser(const QString &user, const QString &password, const QString &displayName)
{
    User &entry = _users[user];
    entry.password = password;
    entry.displayName = displayName.isEmpty() ? user : displayName;
    if (!entry.tree)
        entry.tree = std::make_unique<FileTree>();
}

// Does nothing for an unknown user, so addUser has to come first.
void TestServer::addAppPassword(const QString &user, const QString &appPassword)
{
    const auto it = _users.find(user);
    if (it != _users.end())
        it->second.appPasswords.append(appPassword);
}

// Ignored for an unknown user. A negative total is allowed and serveUser passes it on as the free
// space too.
void TestServer::setQuota(const QString &user, qint64 totalBytes)
{
    const auto it = _users.find(user);
    if (it != _users.end())
        it->second.quotaTotal = totalBytes;
}

// Null for an unknown user. The server keeps ownership, and a repeated addUser leaves the same
// tree in place.
FileTree *TestServer::tree(const QString &user)
{
    const auto it = _users.find(user);
    return it == _users.end() ? nullptr : it->second.tree.get();
}

// A redirect is a scripted fault: with a non-zero status, onRequest answers from it and no route
// handler runs.
void TestServer::addRedirect(const QByteArray &method, const QString &path, int status, const QByteArray &location)
{
    ServerFault fault;
    fault.method = method;
    fault.path = path;
    fault.status = status;
    fault.headers.append({"Location", location});
    addFault(fault);
}

// Searches the log in order of arrival. "*" stands for any method and a null path for any path.
// Requests handled by the control API are not in the log.
QVector<HttpRequest> TestServer::requests(const QByteArray &method, const QString &path) const
{
    QVector<HttpRequest> result;
    for (const HttpRequest &request : _log) {
        if ((method == "*" || request.method == method) && (path.isNull() || request.path == path))
            result.append(request);
    }
    return result;
}

void TestServer::addRoute(const QByteArray &method, const QString &pathPrefix, bool requiresAuth, const Handler &handler)
{
    // A route added again for the same method and prefix replaces the earlier one.
    for (Route &route : _routes) {
        // Keeping one route per method and prefix also means that findRoute never has to choose
        // between two equal scores.
        if (route.method == method && route.prefix == pathPrefix) {
            route = {method, pathPrefix, requiresAuth, handler};
            return;
        }
    }
    _routes.append({method, pathPrefix, requiresAuth, handler});
}

// Switching on affects new connections and cuts the open ones at once; switching off only lets
// later connections through again.
void TestServer::setResetConnections(bool on)
{
    _resetConnections = on;
    if (!on)
        return;
    for (HttpConnection *connection : findChildren<HttpConnection *>(QString(), Qt::FindDirectChildrenOnly)) {
        // onRequest sets this pointer while a control request is being handled. Without the
        // exception, a control request that turns resets on would lose its own reply.
        if (connection == _controlConnection)
            continue;
        if (QTcpSocket *socket = connection->socket()) {
            ++_resetConnectionCount;
            // The linger option must be set while the descriptor is still open; abort() then
            // closes it and so triggers the reset.
            resetSocket(socket->socketDescriptor());
            socket->abort();
        }
    }
}

// A second call during a running period restarts the single timer instead of adding another: 500
// ms asked for at 0 and again at 300 ends at 800.
void TestServer::resetConnectionsFor(int durationMs)
{
    if (!_resetStormEnd) {
        _resetStormEnd = new QTimer(this);
        _resetStormEnd->setSingleShot(true);
        connect(_resetStormEnd, &QTimer::timeout, this, [this] { setResetConnections(false); });
    }
    setResetConnections(true);
    _resetStormEnd->start(durationMs);
}

void TestServer::incomingConnection(qintptr socketDescriptor)
{
    // No socket object has taken the descriptor yet, so it is closed by hand here, after the
    // linger option is set, to send the reset and not leak it.
    if (_resetConnections) {
        ++_resetConnectionCount;
        resetSocket(socketDescriptor);
        ::close(int(socketDescriptor));
        return;
    }
    QTcpSocket *socket = nullptr;
    if (usesTls()) {
        auto sslSocket = new QSslSocket;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(_tls.serverCertificate);
        config.setPrivateKey(_tls.serverKey);
        config.setCaCertificates({_tls.ca});
        // VerifyPeer makes the handshake fail for a client without a certificate signed by the CA
        // given above; VerifyNone does not ask the client for one.
        config.setPeerVerifyMode(_requireClientCertificate ? QSslSocket::VerifyPeer : QSslSocket::VerifyNone);
        sslSocket->setSslConfiguration(config);
        // The errors are only logged. Nothing ignores them, so a rejected client certificate still
        // ends the handshake.
        connect(sslSocket, qOverload<const QList<QSslError> &>(&QSslSocket::sslErrors), sslSocket,
            [](const QList<QSslError> &errors) { qCInfo(lcTestServer) << "TLS errors:" << errors; });
        socket = sslSocket;
    } else {
        socket = new QTcpSocket;
    }
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        // The socket has no parent at this point, so it has to be deleted here.
        delete socket;
        return;
    }
    // Small replies on a kept-alive connection must not wait for Nagle.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    auto connection = new HttpConnection(socket, this);
    connection->setBodyRate(&_downloadBytesPerSecond);
    // The hook is installed only if push is enabled when the connection is accepted; a connection
    // opened before enablePush goes without it.
    if (_push)
        connection->setSocketTaker([push = _push](QTcpSocket *s, const QByteArray &head) { return push->takeUpgrade(s, head); });
    connect(connection, &HttpConnection::requestReady, this, &TestServer::onRequest);
    // The handshake starts last, when the connection object holds the socket and its signal is
    // connected.
    if (auto sslSocket = qobject_cast<QSslSocket *>(socket))
        sslSocket->startServerEncryption();
}

void TestServer::onRequest(HttpConnection *connection, const HttpRequest &request)
{
    // All three conditions must hold. Otherwise a path below the control prefix is treated like
    // any other: logged, open to faults and looked up among the routes.
    if (_controlEnabled && request.path.startsWith(controlPrefix) && request.peer.isLoopback()) {
        if (!_control)
            _control = std::make_unique<ControlApi>(this);
        // Set just for the duration of handle(), so that setResetConnections can spare this
        // connection. The reply bypasses the log, the faults and the holding of replies.
        _controlConnection = connection;
        const HttpResponse response = _control->handle(request);
        _controlConnection = nullptr;
        connection->respond(request, response);
        return;
    }
    _log.append(request);
    Q_EMIT requestReceived(request);

    ServerFault fault;
    HttpResponse response;
    // Called once per request, because it advances the counters of the faults.
    const bool faulty = takeFault(request, &fault);
    // A fault with status 0 changes only the delivery. The request is still dispatched with all
    // its effects: a PUT is carried out even if its reply is then held back.
    if (!faulty || fault.status == 0) {
        response = dispatch(request);
    } else {
        response = HttpResponse::make(fault.status, fault.body);
        for (const auto &h : fault.headers)
            response.setHeader(h.first, h.second);
        // dispatch adds the date to ordinary replies; a scripted one has not been through it.
        response.setHeader("Date", WebDavHandler::httpDate(QDateTime::currentSecsSinceEpoch()));
    }
    // Emitted before the reply is passed on, so for a held reply it comes well ahead of the
    // sending.
    Q_EMIT requestAnswered(request, response.status);
    respond(connection, request, response, faulty ? fault.delivery : ReplyDelivery());
}

// Arms respond to gather this many replies to the method and send them in one go. A count of 0
// turns the gathering off.
void TestServer::answerTogether(const QByteArray &method, int count)
{
    _togetherMethod = method;
    _togetherCount = count;
}

void TestServer::releaseHeldReplies()
{
    // The list is emptied before anything is sent, so a reply held during the loop lands in the
    // new list instead of altering the one being walked.
    const QVector<HeldReply> held = std::exchange(_heldUntilReleased, {});
    for (const HeldReply &reply : held) {
        if (reply.connection)
            reply.connection->respond(reply.request, reply.response, reply.delivery);
    }
}

void TestServer::respond(HttpConnection *connection, const HttpRequest &request, const HttpResponse &response,
                         const ReplyDelivery &delivery)
{
    // Tested first, so a reply in Hold mode does not count towards a group that answerTogether is
    // gathering.
    if (delivery.mode == ReplyDelivery::Mode::Hold) {
        _heldUntilReleased.append({connection, request, response, delivery});
        return;
    }
    // With a count of 0 the size test is true even for an empty list, so every reply that gets
    // here goes straight out.
    if (_waitingTogether.size() >= _togetherCount || request.method != _togetherMethod) {
        connection->respond(request, response, delivery);
        return;
    }
    // With a count of 3, the first two replies wait here and the third releases all of them in the
    // order they were gathered.
    _waitingTogether.append({connection, request, response, delivery});
    if (_waitingTogether.size() < _togetherCount)
        return;
    // The list and the count are cleared before sending, so the group forms once and later replies
    // to the same method are not held.
    const QVector<HeldReply> together = std::exchange(_waitingTogether, {});
    _togetherCount = 0;
    for (const HeldReply &reply : together) {
        if (reply.connection)
            reply.connection->respond(reply.request, reply.response, reply.delivery);
    }
}

// The first fault in list order that matches and is due wins. Faults after it are not looked at,
// so their counters stay where they are.
bool TestServer::takeFault(const HttpRequest &request, ServerFault *fault)
{
    for (int i = 0; i < _faults.size(); ++i) {
        ServerFault &candidate = _faults[i];
        // seen grows only for matching requests, because the second test is skipped when matches()
        // fails. With every = 3, the first two matches pass and the third is hit. qMax turns 0
        // into 1 and so avoids a division by zero.
        if (!candidate.matches(request.method, request.path) || ++candidate.seen % qMax(1, candidate.every) != 0)
            continue;
        *fault = candidate;
        // With times = 2 the second hit brings the counter to 0 and removes the fault; one that
        // starts at 0 or below never runs out. The copy above has to come first, since removal
        // invalidates the reference.
        if (candidate.times > 0 && --candidate.times == 0)
            _faults.remove(i);
        return true;
    }
    return false;
}

const TestServer::Route *TestServer::findRoute(const HttpRequest &request) const
{
    // The longest prefix wins; at equal length a route for the exact method beats "*", so a
    // feature can take over one method below a prefix that another route serves.
    const auto find = [this, &request](const QByteArray &method) {
        const Route *best = nullptr;
        int bestScore = -1;
        for (const Route &route : _routes) {
            const bool exact = route.method == method;
            if ((!exact && route.method != "*") || !request.path.startsWith(route.prefix))
                continue;
            // Doubling the length leaves room for the method as a tie-breaker: a 22-character
            // prefix scores 45 for the exact method and 44 for "*", while a "*" route one
            // character longer scores 46 and beats both.
            const int score = route.prefix.size() * 2 + (exact ? 1 : 0);
            if (score > bestScore) {
                best = &route;
                bestScore = score;
            }
        }
        return best;
    };
    const Route *route = find(request.method);
    // HEAD is answered like GET where no route serves it; the connection leaves the body out.
    if (!route && request.method == "HEAD")
        route = find("GET");
    return route;
}

HttpResponse TestServer::dispatch(const HttpRequest &request)
{
    HttpResponse response;
    const Route *route = findRoute(request);
    // The core GET route with the empty prefix matches every path, so with it in place GET and
    // HEAD always find a route and this branch serves other methods.
    if (!route) {
        response = WebDavHandler::error(404, QStringLiteral("Nothing is served at %1").arg(request.path), "Sabre\\DAV\\Exception\\NotFound");
    } else {
        // An empty user can mean a public route or failed credentials; the next line tells them
        // apart by requiresAuth. Handlers of public routes receive an empty user.
        const QString user = route->requiresAuth ? authenticate(request) : QString();
        response = route->requiresAuth && user.isEmpty() ? unauthorized() : route->handler(request, user);
    }
    response.setHeader("Date", WebDavHandler::httpDate(QDateTime::currentSecsSinceEpoch()));
    // The client's request id is sent back unchanged, so a reply can be matched to its request;
    // without one the header is left out.
    const QByteArray requestId = request.header(Protocol::requestIdHeader);
    if (!requestId.isEmpty())
        response.setHeader(Protocol::requestIdHeader, requestId);
    return response;
}

// Skips the six characters of "Basic " without looking at the scheme, so it is meant for requests
// with Basic credentials. Only the first colon separates: "alice:a:b" gives "a:b".
QString TestServer::requestPassword(const HttpRequest &request) const
{
    const QByteArray decoded = QByteArray::fromBase64(request.header("Authorization").mid(6).trimmed());
    return QString::fromUtf8(decoded.mid(decoded.indexOf(':') + 1));
}

// Returns the user name, or an empty string for missing, malformed or wrong credentials, which
// dispatch turns into a 401. A bearer token is looked up directly and yields the user it was
// stored for.
QString TestServer::authenticate(const HttpRequest &request) const
{
    const QByteArray authorization = request.header("Authorization");
    if (authorization.startsWith("Bearer "))
        return _accessTokens.value(QString::fromUtf8(authorization.mid(7).trimmed()));
    if (!authorization.startsWith("Basic "))
        return QString();
    const QByteArray decoded = QByteArray::fromBase64(authorization.mid(6).trimmed());
    const int colon = decoded.indexOf(':');
    // Refuses credentials without a colon and those with an empty user name, which callers could
    // not tell from a failure.
    if (colon <= 0)
        return QString();
    const QString user = QString::fromUtf8(decoded.left(colon));
    const QString password = QString::fromUtf8(decoded.mid(colon + 1));
    return checkPassword(user, password) ? user : QString();
}

// An empty account password never matches as such; a user added that way needs an app password or
// token. A token counts only for the user it belongs to.
bool TestServer::checkPassword(const QString &user, const QString &password) const
{
    const auto it = _users.find(user);
    if (it == _users.end())
        return false;
    // An access token is an app password too, as on the real server.
    return (!it->second.password.isEmpty() && password == it->second.password) || it->second.appPasswords.contains(password)
        || (!password.isEmpty() && _accessTokens.value(password) == user);
}

// May be called repeatedly: the push server is created once, and the capability entry under the
// same key is replaced. Clients find the endpoint through the capabilities reply.
PushServer *TestServer::enablePush()
{
    if (!_push)
        _push = new PushServer(this);
    const QJsonObject endpoints{{QStringLiteral("websocket"), _push->url().toString()}};
    _capabilities.insert(QStringLiteral("notify_push"),
        QJsonObject{{QStringLiteral("type"), QJsonArray{QStringLiteral("files"), QStringLiteral("activities"), QStringLiteral("notifications")}},
            {QStringLiteral("endpoints"), endpoints}});
    return _push;
}

HttpResponse TestServer::unauthorized() const
{
    HttpResponse response = WebDavHandler::error(401, QStringLiteral("No valid credentials"), "Sabre\\DAV\\Exception\\NotAuthenticated");
    // The challenge tells a client which scheme to use; many send credentials only after receiving
    // it.
    response.setHeader("WWW-Authenticate", "Basic realm=\"Vantora\", charset=\"UTF-8\"");
    return response;
}

HttpResponse TestServer::jsonReply(int status, const QJsonDocument &document)
{
    return HttpResponse::make(status, document.toJson(QJsonDocument::Compact), "application/json; charset=utf-8");
}

// Looks for a status code scripted for this exact path. If that differs from the success code of
// the version in use, the data is dropped for an empty array and the message is left empty.
HttpResponse TestServer::ocsReply(const HttpRequest &request, const QJsonValue &data) const
{
    const bool v2 = request.path.startsWith(QLatin1String("/ocs/v2.php/"));
    const int okCode = v2 ? Protocol::ocsV2Ok : Protocol::ocsV1Ok;
    const int code = _ocsStatusCodes.value(request.path, okCode);
    const bool ok = code == okCode;
    return ocsReply(request, code, ok ? QStringLiteral("OK") : QString(), ok ? data : QJsonValue(QJsonArray()));
}

HttpResponse TestServer::ocsReply(const HttpRequest &request, int code, const QString &message, const QJsonValue &data) const
{
    const bool v2 = request.path.startsWith(QLatin1String("/ocs/v2.php/"));
    // The two versions use different success codes, so the path decides which one counts as ok.
    const bool ok = code == (v2 ? Protocol::ocsV2Ok : Protocol::ocsV1Ok);
    const QJsonObject meta{{QStringLiteral("status"), ok ? QStringLiteral("ok") : QStringLiteral("failure")},
        {QStringLiteral("statuscode"), code}, {QStringLiteral("message"), message},
        {QStringLiteral("totalitems"), QString()}, {QStringLiteral("itemsperpage"), QString()}};
    const QJsonObject envelope{{QStringLiteral("ocs"), QJsonObject{{QStringLiteral("meta"), meta}, {QStringLiteral("data"), data}}}};
    // Version 2 carries the OCS failure in the HTTP status as well; version 1 always answers 200.
    int status = 200;
    // For example, code 404 gives HTTP 404 below /ocs/v2.php/ but HTTP 200 below version 1. A
    // version 2 failure outside 400 to 599, other than the two special codes, also stays at 200.
    if (v2 && code == ocsV2Unauthorised)
        status = 401;
    else if (v2 && code == ocsV2NotFound)
        status = 404;
    else if (v2 && !ok && code >= 400 && code < 600)
        status = code;
    return jsonReply(status, QJsonDocument(envelope));
}

void TestServer::addCoreRoutes()
{
    // The empty prefix makes this the fallback for any GET path without a longer match, so the
    // handler compares the whole path itself and answers 404 for everything except the status
    // page.
    addRoute("GET", QString(), false, [this](const HttpRequest &request, const QString &) {
        if (request.path != _statusPath)
            return WebDavHandler::error(404, QStringLiteral("Nothing is served at %1").arg(request.path), "Sabre\\DAV\\Exception\\NotFound");
        return jsonReply(200, QJsonDocument(_status));
    });
    addRoute("*", davRoot, true, [this](const HttpRequest &request, const QString &user) { return serveDav(request, user); });
    // The handlers are shared by both versions; ocsReply reads the version from the request path.
    // Capabilities need no login, user data does.
    for (const char *version : {"/ocs/v1.php", "/ocs/v2.php"}) {
        addRoute("GET", QLatin1String(version) + QStringLiteral("/cloud/capabilities"), false,
            [this](const HttpRequest &request, const QString &) { return serveCapabilities(request); });
        addRoute("GET", QLatin1String(version) + QStringLiteral("/cloud/user"), true,
            [this](const HttpRequest &request, const QString &user) { return serveUser(request, user); });
    }
    addServiceRoutes();
}

HttpResponse TestServer::serveDav(const HttpRequest &request, const QString &user)
{
    const QString rest = request.path.mid(davRoot.size());
    // For /remote.php/dav/files/alice/Docs/a.txt the rest is alice/Docs/a.txt, which splits into
    // alice and Docs/a.txt. Without a slash after the name, the relative path is empty and means
    // the user's root.
    const int slash = rest.indexOf(QLatin1Char('/'));
    const QString pathUser = slash < 0 ? rest : rest.left(slash);
    // Each user reaches only their own files.
    if (pathUser != user)
        return WebDavHandler::error(403, QStringLiteral("Not your files"), "Sabre\\DAV\\Exception\\Forbidden");
    const QString relPath = slash < 0 ? QString() : rest.mid(slash + 1);
    // Only whole segments are refused, so a name such as a..b is accepted.
    for (const QString &part : FileTree::split(relPath)) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return WebDavHandler::error(400, QStringLiteral("Invalid path segment"), "Sabre\\DAV\\Exception\\BadRequest");
    }
    FileTree *userTree = tree(user);
    // Set again on each request because the port is fixed only by start() and the scheme depends
    // on the TLS setup.
    userTree->serverUrl = url().toEncoded();
    return WebDavHandler::handle(request, userTree, davRoot + user, relPath);
}

HttpResponse TestServer::serveCapabilities(const HttpRequest &request)
{
    const QStringList parts = _status.value(QStringLiteral("version")).toString().split(QLatin1Char('.'));
    const QJsonObject version{{QStringLiteral("major"), parts.value(0).toInt()}, {QStringLiteral("minor"), parts.value(1).toInt()},
        {QStringLiteral("micro"), parts.value(2).toInt()}, {QStringLiteral("string"), _status.value(QStringLiteral("versionstring"))},
        {QStringLiteral("edition"), QString()}};
    return ocsReply(request, QJsonObject{{QStringLiteral("version"), version}, {QStringLiteral("capabilities"), _capabilities}});
}

HttpResponse TestServer::serveUser(const HttpRequest &request, const QString &user)
{
    const User &entry = _users.at(user);
    const qint64 used = entry.tree->root()->size();
    const qint64 total = entry.quotaTotal;
    // A negative total is handed on as it is. Otherwise free space stops at 0: with a total of 100
    // and 130 used, free is 0 and relative is 130.
    const qint64 free = total < 0 ? total : qMax<qint64>(0, total - used);
    // The test keeps a total of 0 from being a divisor and reports 0 percent for negative totals.
    const double relative = total > 0 ? 100.0 * double(used) / double(total) : 0.0;
    const QJsonObject quota{{QStringLiteral("free"), free}, {QStringLiteral("used"), used}, {QStringLiteral("total"), total},
        {QStringLiteral("relative"), relative}, {QStringLiteral("quota"), total}};
    return ocsReply(request, QJsonObject{{QStringLiteral("id"), user}, {QStringLiteral("display-name"), entry.displayName},
                                 {QStringLiteral("email"), QString()}, {QStringLiteral("quota"), quota}});
}

} // namespace Test
} // namespace SKV
