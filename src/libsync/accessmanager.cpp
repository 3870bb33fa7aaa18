// SPDX-License-Identifier: GPL-2.0-or-later
#include "accessmanager.h"

#include "cookiejar.h"
#include "envvars.h"
#include "httplogger.h"
#include "protocolconstants.h"
#include "utility.h"

#include <QAuthenticator>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslKey>
#include <QUuid>

namespace SKV {

// Prepares outgoing requests in createRequest() and keeps an account's login within one origin.
// isCredentialsOrigin() decides both directions: whether a request is stripped of its credentials,
// and, once an origin is set, whether a login challenge is passed on. Requests marked with
// CarriesSecretAttribute are handled apart: their redirects are left to the job, which can ask
// refusedRedirectTarget() where one led.
Q_LOGGING_CATEGORY(lcAccessManager, "corvane.sync.accessmanager", QtInfoMsg)

namespace {
// A null QByteArray makes Qt drop the header. The cookie attributes are needed as well, because
// the jar would otherwise add its cookies on sending and store those of the foreign host.
void stripCredentials(QNetworkRequest &request)
{
    request.setRawHeader("Authorization", QByteArray());
    request.setRawHeader("Cookie", QByteArray());
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    if (request.url().scheme() == QLatin1String("https")) {
        // The client certificate belongs to the TLS setup, not to the headers, so it has to be
        // taken off separately.
        QSslConfiguration ssl = request.sslConfiguration();
        ssl.setLocalCertificate(QSslCertificate());
        ssl.setPrivateKey(QSslKey());
        request.setSslConfiguration(ssl);
    }
}
} // namespace

AccessManager::AccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
    setCookieJar(new CookieJar);
    connect(this, &QNetworkAccessManager::authenticationRequired, this, [this](QNetworkReply *reply, QAuthenticator *authenticator) {
        // Unlike a request, a challenge is never answered while the origin is unknown.
        if (!_credentialsOrigin.isEmpty() && isCredentialsOrigin(reply->url())) {
            Q_EMIT credentialsChallenge(reply, authenticator);
            return;
        }
        qCInfo(lcAccessManager) << "Not answering the login challenge of foreign origin" << reply->url().host();
    });
}

QByteArray AccessManager::generateRequestId()
{
    return QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
}

void AccessManager::setCredentialsOrigin(const QUrl &origin)
{
    _credentialsOrigin = origin;
}

// For other schemes an address without a port gives -1, as QUrl::port() does.
int AccessManager::effectivePort(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return url.port(443);
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        return url.port(80);
    return url.port();
}

// Effective ports are compared, so https without a port equals https with port 443, while http and
// https on one host differ by their scheme.
bool AccessManager::isSameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && effectivePort(a) == effectivePort(b);
}

bool AccessManager::isCredentialsOrigin(const QUrl &url) const
{
    return _credentialsOrigin.isEmpty() || isSameOrigin(url, _credentialsOrigin);
}

bool AccessManager::carriesSecret(const QNetworkRequest &request)
{
    return request.attribute(CarriesSecretAttribute).toBool();
}

// A relative target such as "/login" is resolved against the reply's URL first and so counts as
// the same origin.
QUrl AccessManager::refusedRedirectTarget(const QNetworkReply *reply)
{
    if (!reply || !carriesSecret(reply->request()))
        return QUrl();
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (target.isEmpty())
        return QUrl();
    const QUrl resolved = reply->url().resolved(target);
    return isSameOrigin(resolved, reply->url()) ? QUrl() : resolved;
}

// Expects a reply that is not null. A manager whose origin is unset gives true as well.
bool AccessManager::isFromCredentialsOrigin(const QNetworkReply *reply)
{
    const auto manager = qobject_cast<const AccessManager *>(reply->manager());
    return !manager || manager->isCredentialsOrigin(reply->url());
}

// Works on a copy of the request. Credentials come off as the last step before the base class
// sends, so that nothing set earlier can put them back.
QNetworkReply *AccessManager::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    QNetworkRequest newRequest(request);

    if (!newRequest.header(QNetworkRequest::UserAgentHeader).isValid())
        newRequest.setHeader(QNetworkRequest::UserAgentHeader, Utility::userAgentString());

    // Replaces an Accept header set by the caller, whereas a user agent set by the caller is kept.
    newRequest.setRawHeader(Protocol::acceptHeader, Protocol::acceptAnything);

    const QByteArray verb = newRequest.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    if (verb == "PROPFIND")
        newRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(Protocol::propfindContentType));

    // Made anew for each request. The log line carries the same id as the header, so a log entry
    // can be matched with the request the server saw.
    const QByteArray requestId = generateRequestId();
    qCInfo(lcAccessManager) << op << verb << HttpLogger::redactedUrl(newRequest.url().adjusted(QUrl::RemoveUserInfo)) << "has X-Request-ID" << requestId;
    newRequest.setRawHeader(Protocol::requestIdHeader, requestId);

    if (newRequest.url().scheme() == QLatin1String("https"))
        newRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, EnvVars::http2Allowed());

    // The network layer never follows a redirect of such a request by itself; the job decides.
    if (carriesSecret(newRequest))
        newRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    if (!isCredentialsOrigin(newRequest.url())) {
        qCInfo(lcAccessManager) << "Not sending credentials to foreign origin" << newRequest.url().host();
        stripCredentials(newRequest);
    }

    QNetworkReply *reply = QNetworkAccessManager::createRequest(op, newRequest, outgoingData);
    HttpLogger::logRequest(reply, op, outgoingData);
    return reply;
}

} // namespace SKV
