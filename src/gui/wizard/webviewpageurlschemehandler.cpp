// SPDX-License-Identifier: GPL-2.0-or-later
#include "webviewpageurlschemehandler.h"

#include "webview.h"

#include <QWebEngineUrlRequestJob>

namespace SKV {

namespace {
// Turns a request to the login scheme into a server address, user and password. requestStarted
// takes the path, parseLoginPath splits and decodes it, and isSameOrigin compares the server with
// the expected origin. Only a match emits urlCatched; a mismatch is logged and dropped.
const QString serverPrefix = QStringLiteral("server:");
const QString userPrefix = QStringLiteral("user:");
const QString passwordPrefix = QStringLiteral("password:");

// Form encoding inside a path part: "+" is a blank, then percent escapes of UTF-8.
QString decodeFormValue(QString value)
{
    // Plus signs go first, so that an escaped one survives: "a+b%2Bc" becomes "a b+c". In the
    // other order both would turn into blanks.
    value.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrl::fromPercentEncoding(value.toUtf8());
}

int defaultPort(const QString &scheme)
{
    return scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
}
} // namespace

WebViewPageUrlSchemeHandler::WebViewPageUrlSchemeHandler(QObject *parent)
    : QWebEngineUrlSchemeHandler(parent)
{
}

// The parts may come in any order. Unknown ones are skipped, the last of a repeated kind wins, and
// a missing user or password stays empty.
WebViewPageUrlSchemeHandler::Login WebViewPageUrlSchemeHandler::parseLoginPath(const QString &path)
{
    Login login;
    const QStringList parts = path.split(QLatin1Char('&'));
    for (const QString &part : parts) {
        if (part.startsWith(serverPrefix))
            login.server = part.mid(serverPrefix.size());
        else if (part.startsWith(userPrefix))
            login.user = part.mid(userPrefix.size());
        else if (part.startsWith(passwordPrefix))
            login.password = part.mid(passwordPrefix.size());
    }
    qCDebug(lcWizardWebview) << "Got raw user from request path: " << login.user;
    login.user = decodeFormValue(login.user);
    login.password = decodeFormValue(login.password);
    if (!login.server.startsWith(QLatin1String("http://")) && !login.server.startsWith(QLatin1String("https://")))
        login.server.prepend(QLatin1String("https://"));
    return login;
}

bool WebViewPageUrlSchemeHandler::isSameOrigin(const QUrl &a, const QUrl &b)
{
    const QString scheme = a.scheme().toLower();
    // Filling in the default port makes an https address without a port equal to one with 443, but
    // not to one with 8443. Using the scheme of a for both sides works because the schemes have
    // been compared by then.
    return !a.host().isEmpty() && scheme == b.scheme().toLower() && a.host().toLower() == b.host().toLower()
        && a.port(defaultPort(scheme)) == b.port(defaultPort(scheme));
}

void WebViewPageUrlSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    const Login login = parseLoginPath(job->requestUrl().path(QUrl::FullyDecoded).mid(1));
    // The credentials go only to the server whose login page handed them over.
    if (!isSameOrigin(QUrl(login.server), _expectedOrigin)) {
        // The log line leaves out the password, and the login page's path, query and user info.
        qCWarning(lcWizardWebview) << "Refused a login hand-over for another server:" << login.server << "user:" << login.user
                                   << "login page:" << _expectedOrigin.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveUserInfo);
        return;
    }
    qCInfo(lcWizardWebview) << "Got user: " << login.user << ", server: " << login.server;
    Q_EMIT urlCatched(login.user, login.password, login.server);
}

} // namespace SKV
