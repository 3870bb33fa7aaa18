// SPDX-License-Identifier: GPL-2.0-or-later
#include "loginflowv2.h"

#include "protocolconstants.h"
#include "testserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QUuid>

namespace SKV {
namespace Test {

namespace {
// Id128 formats the UUID as 32 hexadecimal digits without braces or dashes, so it needs no
// escaping in a form or a URL.
QString randomText()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

HttpResponse htmlPage(int status, const QString &text)
{
    return HttpResponse::make(status, text.toUtf8(), "text/html; charset=utf-8");
}
} // namespace

LoginFlowV2::LoginFlowV2(TestServer *server)
    : _server(server)
{
    _server->addRoute("POST", QLatin1String(Protocol::loginFlowV2Path), false,
                      [this](const HttpRequest &request, const QString &) { return start(request); });
    _server->addRoute("POST", QLatin1String(Protocol::loginFlowV2PollPath), false,
                      [this](const HttpRequest &request, const QString &) { return poll(request); });
    _server->addRoute("GET", QLatin1String(Protocol::loginFlowV2FlowPath), false,
                      [this](const HttpRequest &request, const QString &) { return page(request); });
}

HttpResponse LoginFlowV2::start(const HttpRequest &request)
{
    // Only the exact path starts a flow; any other path that reaches this handler gets 404.
    if (request.path != QLatin1String(Protocol::loginFlowV2Path))
        return htmlPage(404, QStringLiteral("<h1>Not found</h1>"));
    // Two separate keys lead to a flow: the counted id goes into the login link for the browser,
    // the random token to the poller. Neither side can use its key in place of the other.
    const QString id = QStringLiteral("flow%1").arg(++_serial);
    const QString token = randomText();
    _flows.insert(id, Flow{token, QString()});
    const QString base = _server->url().toString();
    QJsonObject poll;
    poll.insert(QStringLiteral("token"), token);
    poll.insert(QStringLiteral("endpoint"), QString(base + QLatin1String(Protocol::loginFlowV2PollPath)));
    QJsonObject reply;
    reply.insert(QStringLiteral("poll"), poll);
    reply.insert(QStringLiteral("login"), QString(base + QLatin1String(Protocol::loginFlowV2FlowPath) + id));
    return TestServer::jsonReply(200, QJsonDocument(reply));
}

HttpResponse LoginFlowV2::poll(const HttpRequest &request)
{
    // Forms send a space as '+', which QUrlQuery leaves as it is. Replacing it before decoding
    // keeps a real plus, sent as "%2B", intact.
    QByteArray form = request.body;
    form.replace('+', ' ');
    const QString token = QUrlQuery(QString::fromUtf8(form)).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    for (auto it = _flows.begin(); it != _flows.end(); ++it) {
        if (token.isEmpty() || it->pollToken != token)
            continue;
        // A flow whose page has not been visited yet answers 404, the same as an unknown token,
        // and stays open for the next poll.
        if (it->user.isEmpty())
            break;
        // Copied because erase() destroys the entry. The function returns from this branch, so the
        // erased iterator is not used again.
        const QString user = it->user;
        _flows.erase(it);
        _lastAppPassword = QStringLiteral("app") + randomText();
        _server->addAppPassword(user, _lastAppPassword);
        return TestServer::jsonReply(200, QJsonDocument(QJsonObject{{QStringLiteral("server"), _server->url().toString()},
            {QStringLiteral("loginName"), user}, {QStringLiteral("appPassword"), _lastAppPassword}}));
    }
    return TestServer::jsonReply(404, QJsonDocument(QJsonArray()));
}

HttpResponse LoginFlowV2::page(const HttpRequest &request)
{
    const QString id = request.path.mid(int(qstrlen(Protocol::loginFlowV2FlowPath)));
    const QString user = _server->loginFlowUser();
    // Looked up before the [] access below, which would create an entry for an unknown id.
    if (!_flows.contains(id))
        return htmlPage(404, QStringLiteral("<h1>This login is over</h1>"));
    if (!_server->hasUser(user))
        return htmlPage(403, QStringLiteral("<h1>Nobody logs in here</h1>"));
    // Only marks the flow; the app password is made by the poll that collects it. Visiting again
    // before then sets the user anew, and afterwards the id is gone and the page answers 404.
    _flows[id].user = user;
    return htmlPage(200, QStringLiteral("<h1>Account connected</h1>"));
}

} // namespace Test
} // namespace SKV
