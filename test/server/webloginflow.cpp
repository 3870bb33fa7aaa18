// SPDX-License-Identifier: GPL-2.0-or-later
#include "webloginflow.h"

#include "protocolconstants.h"
#include "testserver.h"

#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

namespace SKV {
namespace Test {

namespace {
const QByteArray html = "text/html; charset=utf-8";
// A one-pixel PNG, so that the form has a sub-resource to load.
const QByteArray favicon = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");

// Reads one field of a URL-encoded form body. A field that is absent gives an empty string, which
// login() then passes to the password check like any other value.
QString formValue(const QByteArray &body, const QString &name)
{
    // A form sends a space as '+', which QUrlQuery leaves alone, so it is replaced first. Doing
    // this before the percent-decoding keeps a real plus, which arrives as %2B: "a+b%2Bc" becomes
    // "a b+c".
    QByteArray form = body;
    form.replace('+', ' ');
    return QUrlQuery(QString::fromLatin1(form)).queryItemValue(name, QUrl::FullyDecoded);
}
} // namespace

// The route handlers capture this object, so it has to live as long as the server can still call
// them.
WebLoginFlow::WebLoginFlow(TestServer *server)
    : _server(server)
{
    const QString path = QLatin1String(Protocol::webLoginFlowPath);
    _server->addRoute("GET", path, false, [this](const HttpRequest &request, const QString &) { return form(request); });
    _server->addRoute("POST", path, false, [this](const HttpRequest &request, const QString &) { return login(request); });
    _server->addStaticFile(QStringLiteral("/favicon.ico"), favicon, "image/png");
}

HttpResponse WebLoginFlow::form(const HttpRequest &request)
{
    if (request.path != QLatin1String(Protocol::webLoginFlowPath))
        return HttpResponse::make(404, "<h1>Not found</h1>", html);
    // The form posts back to the path it came from, and its input names are the ones login() looks
    // up.
    const QByteArray page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Vantora test login</title>"
        "<link rel=\"icon\" href=\"/favicon.ico\"></head>"
        "<body style=\"font-family: sans-serif; background: #0082c9; color: white; text-align: center\">"
        "<h1>Log in</h1>"
        "<form id=\"login\" method=\"post\" action=\"" + QByteArray(Protocol::webLoginFlowPath) + "\">"
        "<p><input name=\"user\" id=\"user\" placeholder=\"Account name\"></p>"
        "<p><input name=\"password\" id=\"password\" type=\"password\" placeholder=\"Password\"></p>"
        "<p><button type=\"submit\" id=\"login-button\">Log in</button></p>"
        "</form></body></html>";
    return HttpResponse::make(200, page, html);
}

HttpResponse WebLoginFlow::login(const HttpRequest &request)
{
    const QString user = formValue(request.body, QStringLiteral("user"));
    const QString password = formValue(request.body, QStringLiteral("password"));
    if (!_server->checkPassword(user, password))
        return HttpResponse::make(403, "<h1>Wrong user or password</h1>", html);

    // Id128 is 32 hex digits without braces or dashes, so the app password is 35 characters long.
    // A failed login returns earlier and leaves the last one in place.
    _lastAppPassword = QStringLiteral("app") + QUuid::createUuid().toString(QUuid::Id128);
    _server->addAppPassword(user, _lastAppPassword);
    const QString server = _handOverServer.isEmpty() ? _server->url().toString() : _handOverServer;
    // User and password are percent-encoded so that a '&' or ':' in them can't be taken for a
    // separator: "a&b" is sent as "a%26b".
    const QByteArray target = "cv://login/server:" + server.toUtf8() + "&user:" + QUrl::toPercentEncoding(user)
        + "&password:" + QUrl::toPercentEncoding(_lastAppPassword);
    HttpResponse response = HttpResponse::make(302);
    response.setHeader("Location", target);
    return response;
}

} // namespace Test
} // namespace SKV
