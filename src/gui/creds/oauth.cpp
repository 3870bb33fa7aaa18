// SPDX-License-Identifier: GPL-2.0-or-later
#include "oauth.h"

#include "accessmanager.h"
#include "account.h"
#include "creds/apppasswordrevocation.h"
#include "creds/httpcredentialsgui.h"
#include "guiutility.h"
#include "loginlog.h"
#include "protocolconstants.h"
#include "simplenetworkjob.h"
#include "systray.h"
#include "theme.h"
#include "utility.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrlQuery>

namespace SKV {

// Runs the OAuth2 authorization code login with PKCE. start() opens a listener on localhost and
// sends the browser to the server; the browser comes back to the listener with a code, which
// requestToken() exchanges for tokens and onTokenReply() checks before result() goes out. _state
// ties the browser's request to this login and _codeVerifier ties the exchange to the link; both
// stay the same for the life of the object, so the link can be used again. The browser's socket
// travels along as a guarded pointer, since it may be gone before the server answers.
Q_LOGGING_CATEGORY(lcOauth, "corvane.sync.credentials.oauth", QtInfoMsg)

namespace {
constexpr int peekLimit = 4000;
const char notFoundBody[] = "<html><head><title>404 Not Found</title></head><body><center><h1>404 Not Found</h1></center></body></html>";

// The generator fills whole 32-bit words, so the length must be a multiple of 4, or the last bytes
// stay uninitialised. Without padding, 16 bytes give 22 characters and 32 bytes give 43, the
// shortest verifier that PKCE allows.
QByteArray randomUrlSafe(int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(data.data()), bytes / 4);
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

void httpReplyAndClose(const QPointer<QTcpSocket> &socket, const char *status, const QString &body,
                       const QByteArray &extraHeader = QByteArray())
{
    if (!socket)
        return;
    // Content-Length counts bytes, not characters: a translated text with one "ü" is a byte longer
    // than its character count.
    const QByteArray bytes = body.toUtf8();
    QByteArray reply = QByteArrayLiteral("HTTP/1.1 ") + status
        + "\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " + QByteArray::number(bytes.size());
    if (!extraHeader.isEmpty())
        reply += "\r\n" + extraHeader;
    reply += "\r\n\r\n" + bytes;
    socket->write(reply);
    // Closes only once the written bytes are sent; the disconnected signal then deletes the
    // socket, as connected in onNewConnection().
    socket->disconnectFromHost();
    // Detached from the listener, so that destroying the login does not cut the answer off.
    socket->setParent(nullptr);
}

QUrl tokenUrl(const Account *account)
{
    return Utility::concatUrlPath(QUrl(account->url().toString()), QLatin1String(Protocol::oauthTokenPath));
}
} // namespace

OAuth::OAuth(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _state(QString::fromLatin1(randomUrlSafe(16)))
    , _codeVerifier(randomUrlSafe(32))
{
}

OAuth::~OAuth() = default;

// The port is known only while the server listens. The link and the token request must name the
// same URI, so the listener has to stay open between them.
QString OAuth::redirectUri() const
{
    return QStringLiteral("http://localhost:") + QString::number(_server.serverPort());
}

void OAuth::start()
{
    // Port 0 lets the system pick a free port, and only this machine can connect.
    if (!_server.listen(QHostAddress::LocalHost, 0)) {
        Q_EMIT result(NotSupported);
        return;
    }
    // openBrowser() has already emitted result(NotSupported) when it fails, so nothing more is
    // reported here.
    if (!openBrowser())
        return;
    connect(&_server, &QTcpServer::newConnection, this, &OAuth::onNewConnection);
}

QUrl OAuth::authorisationLink() const
{
    // The link shows only the SHA-256 hash of the verifier. The verifier itself goes out with the
    // token request, where the server can check that both come from the same client.
    const QByteArray challenge = QCryptographicHash::hash(_codeVerifier, QCryptographicHash::Sha256)
                                     .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("client_id"), Theme::instance()->oauthClientId());
    query.addQueryItem(QStringLiteral("redirect_uri"), redirectUri());
    if (!_expectedUser.isNull())
        query.addQueryItem(QStringLiteral("user"), _expectedUser);
    query.addQueryItem(QStringLiteral("state"), _state);
    query.addQueryItem(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    return Utility::concatUrlPath(_account->url(), QStringLiteral("/index.php/apps/oauth2/authorize"), query);
}

bool OAuth::openBrowser()
{
    if (!Utility::openBrowser(authorisationLink())) {
        Q_EMIT result(NotSupported);
        return false;
    }
    return true;
}

void OAuth::onNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied. Browsers may
    // open more than one, for instance to fetch an icon.
    while (QTcpSocket *socket = _server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        const QPointer<QTcpSocket> guarded(socket);
        connect(socket, &QIODevice::readyRead, this, [this, guarded] { onData(guarded); });
    }
}

// Returns the code, or an empty string for a request that is not the expected return. "GET
// /?code=abc1&state=S HTTP/1.1" gives "abc1" if S equals _state; "GET /favicon.ico HTTP/1.1" does
// not match the pattern.
QString OAuth::codeFromRequestLine(const QByteArray &line) const
{
    static const QRegularExpression requestPattern(QStringLiteral("^GET /\\?([^ \\r\\n]*)[ \\r\\n]"));
    static const QRegularExpression codePattern(QStringLiteral("^[a-zA-Z0-9]+$"));
    const QRegularExpressionMatch match = requestPattern.match(QString::fromLatin1(line));
    if (!match.hasMatch())
        return QString();
    const QUrlQuery query(match.captured(1));
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    if (!codePattern.match(code).hasMatch() || state != _state)
        return QString();
    return code;
}

void OAuth::onData(const QPointer<QTcpSocket> &socket)
{
    if (!socket)
        return;
    // Peeking leaves the bytes in the socket, so when a request line arrives in two pieces, the
    // next readyRead sees it again from its beginning.
    const QByteArray peek = socket->peek(qMin<qint64>(socket->bytesAvailable(), peekLimit));
    const int lineEnd = peek.indexOf('\n');
    if (lineEnd < 0)
        return; // the request line is not complete yet

    const QString code = codeFromRequestLine(peek.left(lineEnd + 1));
    // After a successful login a repeated request, such as a reloaded page, gets the 404 page and
    // does not spend the code again.
    if (code.isEmpty() || _finished) {
        httpReplyAndClose(socket, "404 Not Found", QLatin1String(notFoundBody));
        return;
    }
    requestToken(code, socket);
}

void OAuth::requestToken(const QString &code, const QPointer<QTcpSocket> &socket)
{
    QNetworkRequest request;
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    const Theme *theme = Theme::instance();
    request.setRawHeader("Authorization",
        "Basic " + QString(theme->oauthClientId() + QLatin1Char(':') + theme->oauthClientSecret()).toUtf8().toBase64());
    // Only the client's own authorization goes with this request, never the account's.
    request.setAttribute(HttpCredentials::NoCredentialsAttribute, true);
    // The form holds the code and the verifier, so the request is marked as carrying a secret;
    // onTokenReply() asks for the target of a redirect that was refused.
    request.setAttribute(AccessManager::CarriesSecretAttribute, true);

    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    form.addQueryItem(QStringLiteral("code"), code);
    form.addQueryItem(QStringLiteral("redirect_uri"), redirectUri());
    form.addQueryItem(QStringLiteral("code_verifier"), QString::fromLatin1(_codeVerifier));
    auto *body = new QBuffer;
    body->setData(form.query(QUrl::FullyEncoded).toLatin1());

    SimpleNetworkJob *job = _account->sendRequest("POST", tokenUrl(_account), request, body);
    // The buffer must outlive the upload, so it is handed to the job and goes away with it.
    body->setParent(job);
    // This can only shorten the job's own timeout, never extend it.
    job->setTimeout(qMin<qint64>(Protocol::oauthRefreshTimeoutMsec, job->timeoutMsec()));
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this, socket](QNetworkReply *reply) { onTokenReply(reply, socket); });
}

// Accepts the reply only with both tokens and the type "Bearer". In each outcome the browser is
// answered before result() is emitted, because the receiver may release this object.
void OAuth::onTokenReply(QNetworkReply *reply, const QPointer<QTcpSocket> &socket)
{
    const QByteArray body = reply->readAll();
    QJsonParseError parseError;
    const QJsonObject json = QJsonDocument::fromJson(body, &parseError).object();
    const QString accessToken = json.value(QStringLiteral("access_token")).toString();
    const QString refreshToken = json.value(QStringLiteral("refresh_token")).toString();
    const QString user = json.value(QStringLiteral("user_id")).toString();
    const QUrl messageUrl(json.value(QStringLiteral("message_url")).toString());

    if (reply->error() != QNetworkReply::NoError || parseError.error != QJsonParseError::NoError || body.isEmpty()
        || json.isEmpty() || refreshToken.isEmpty() || accessToken.isEmpty()
        || json.value(QStringLiteral("token_type")).toString() != QLatin1String("Bearer")) {
        QString reason;
        // The most telling reason comes first. A 400 reply with {"error":"invalid_grant"} shows
        // "invalid_grant" rather than the general network error. The empty body is tested before
        // the parse error, because parsing nothing also counts as one.
        const QString serverError = json.value(QStringLiteral("error")).toString();
        const QUrl refused = AccessManager::refusedRedirectTarget(reply);
        if (!serverError.isEmpty())
            reason = tr("Error returned from the server: <em>%1</em>").arg(Utility::escape(serverError));
        else if (!refused.isEmpty())
            reason = refusedRedirectText(refused);
        else if (reply->error() != QNetworkReply::NoError)
            reason = tr("There was an error accessing the \"token\" endpoint: <br><em>%1</em>").arg(Utility::escape(reply->errorString()));
        else if (body.isEmpty())
            reason = tr("Empty JSON from OAuth2 redirect");
        else if (parseError.error != QJsonParseError::NoError)
            reason = tr("Could not parse the JSON returned from the server: <br><em>%1</em>").arg(parseError.errorString());
        else
            reason = tr("The reply from the server did not contain all expected fields");
        qCWarning(lcOauth).noquote() << "Error when getting the accessToken" << maskedForLog(json) << reason;
        httpReplyAndClose(socket, "500 Internal Server Error", tr("<h1>Login Error</h1><p>%1</p>").arg(reason));
        Q_EMIT result(Error);
        return;
    }

    if (!_expectedUser.isNull() && user != _expectedUser) {
        // The server has issued a valid token for the other user that nobody here will keep, so it
        // is revoked. _finished stays false, and the link in the page below still fits this
        // listener, state and verifier.
        revokeUnkeptToken(user, accessToken);
        // Not this account: the browser gets a way to try again, the listener stays open.
        httpReplyAndClose(socket, "200 OK",
            tr("<h1>Wrong account</h1><p>You logged in with the account <em>%1</em>, but must log in with the account <em>%2</em>.<br>"
               "Please log out of %3 in another tab, then <a href='%4'>click here</a> and log in with %2.</p>")
                .arg(Utility::escape(user), Utility::escape(_expectedUser), Theme::instance()->appNameGUI(),
                     QString::fromLatin1(authorisationLink().toEncoded())));
        return;
    }

    // Closing the server only stops new connections; the flag makes onData() turn away those
    // already accepted.
    _finished = true;
    _server.close();
    const QString successBody = tr("<h1>Login Successful</h1><p>You can close this window.</p>");
    // A missing message_url gives an empty URL and so the plain success page. With one, the 303
    // makes the browser load that page with GET.
    if (messageUrl.isValid() && !messageUrl.isEmpty())
        httpReplyAndClose(socket, "303 See Other", successBody, "Location: " + messageUrl.toEncoded());
    else
        httpReplyAndClose(socket, "200 OK", successBody);
    Q_EMIT result(LoggedIn, user, accessToken, refreshToken);
}

void OAuth::revokeUnkeptToken(const QString &user, const QString &accessToken)
{
    // The callback holds a copy of the user name and not this object, since the login may be
    // destroyed before the revocation is answered.
    AppPasswordRevocation::revokeUnkeptAccessToken(_account->sharedFromThis(), user, accessToken,
        [user](const QString &reason) {
            qCWarning(lcOauth).noquote() << "The token of the login as another user could not be revoked:" << reason;
            Q_EMIT Systray::instance()->showErrorMessageDialog(
                tr("The browser login as %1 was not kept, but its token could not be revoked on the server: %2. "
                   "It may still give access to the files of %1; revoke it in the security settings of the server's web interface.")
                    .arg(user, reason));
        });
}

} // namespace SKV
