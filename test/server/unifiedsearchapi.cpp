// SPDX-License-Identifier: GPL-2.0-or-later
#include "unifiedsearchapi.h"

#include "testserver.h"

#include <QJsonDocument>

namespace SKV {
namespace Test {

namespace {
// Serves the provider list and the searches of single providers below one OCS path. The
// constructor registers one GET route, and serve() tells the two apart by the rest of the path. A
// search goes to the provider's Searcher if it has one, otherwise to the page that setPage()
// stored under the same pageKey(). control() replaces providers and pages together.
const QString providersPath = QStringLiteral("/ocs/v2.php/search/providers");
const QString searchSuffix = QStringLiteral("/search");
constexpr int firstPage = -1;
} // namespace

UnifiedSearchApi::UnifiedSearchApi(TestServer *server)
    : _server(server)
{
    // The route keeps this pointer, so the object must exist as long as requests can reach the
    // route.
    server->addRoute("GET", providersPath, true, [this](const HttpRequest &request, const QString &user) { return serve(request, user); });
}

QString UnifiedSearchApi::pageKey(const QString &providerId, const QString &term, int cursor)
{
    // The line breaks keep the parts apart: without them provider "a" with term "bc" and provider
    // "ab" with term "c" would share a key.
    return providerId + QLatin1Char('\n') + term + QLatin1Char('\n') + QString::number(cursor);
}

void UnifiedSearchApi::setPage(const QString &providerId, const QString &term, int cursor, const QJsonObject &page)
{
    _pages.insert(pageKey(providerId, term, cursor), page);
}

void UnifiedSearchApi::clear()
{
    // Searchers stay registered; only scripted data goes.
    _providers = QJsonArray();
    _pages.clear();
}

HttpResponse UnifiedSearchApi::serve(const HttpRequest &request, const QString &user)
{
    QString rest = request.path.mid(providersPath.size());
    if (rest.isEmpty() || rest == QLatin1String("/"))
        return _server->ocsReply(request, _providers);
    // "/<id>/search"
    if (!rest.startsWith(QLatin1Char('/')) || !rest.endsWith(searchSuffix))
        return HttpResponse::make(404);
    // Cuts the leading slash and the suffix: "/files/search" has 13 characters, 13 - 1 - 7 leaves
    // the 5 of "files".
    const QString providerId = rest.mid(1, rest.size() - 1 - searchSuffix.size());
    const QString term = request.query.queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded);
    bool hasCursor = false;
    // A missing or non-numeric cursor leaves hasCursor false and means the first page.
    const int cursor = request.query.queryItemValue(QStringLiteral("cursor")).toInt(&hasCursor);
    // A searcher takes precedence, so pages scripted for the same provider are not consulted.
    const auto searcher = _searchers.constFind(providerId);
    if (searcher != _searchers.cend())
        return _server->ocsReply(request, (*searcher)(user, term, hasCursor ? cursor : firstPage));
    // A search without a script is a success with no entries, named after the provider id, rather
    // than a 404.
    const QJsonObject page = _pages.value(pageKey(providerId, term, hasCursor ? cursor : firstPage),
                                          QJsonObject{{QStringLiteral("name"), providerId},
                                                      {QStringLiteral("isPaginated"), false},
                                                      {QStringLiteral("cursor"), QJsonValue()},
                                                      {QStringLiteral("entries"), QJsonArray()}});
    return _server->ocsReply(request, page);
}

HttpResponse UnifiedSearchApi::control(const HttpRequest &request)
{
    if (request.method != "PUT")
        return HttpResponse::make(405);
    // A body that is not a JSON object reads as an empty script, which just clears the old one.
    const QJsonObject script = QJsonDocument::fromJson(request.body).object();
    clear();
    setProviders(script.value(QStringLiteral("providers")).toArray());
    for (const QJsonValue &value : script.value(QStringLiteral("pages")).toArray()) {
        const QJsonObject page = value.toObject();
        // A page without a cursor is stored as the first page, the key serve() uses for a request
        // without one.
        setPage(page.value(QStringLiteral("provider")).toString(), page.value(QStringLiteral("term")).toString(),
                page.value(QStringLiteral("cursor")).toInt(firstPage), page.value(QStringLiteral("page")).toObject());
    }
    return HttpResponse::make(204);
}

} // namespace Test
} // namespace SKV
