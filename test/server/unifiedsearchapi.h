// SPDX-License-Identifier: GPL-2.0-or-later
// The unified-search OCS API of the test server: a scripted list of search providers and, per
// provider, the page it answers for a term and a cursor. Owned by the TestServer.
#pragma once

#include "httprequest.h"
#include "httpresponse.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

#include <functional>

namespace SKV {
namespace Test {

class TestServer;

class UnifiedSearchApi
{
public:
    explicit UnifiedSearchApi(TestServer *server);

    // The providers, each {"id", "name", "order"}, as "search/providers" lists them.
    void setProviders(const QJsonArray &providers) { _providers = providers; }
    // What a provider answers for the term and cursor (-1: the first page, sent without one):
    // {"name", "isPaginated", "cursor", "entries"}. Unscripted searches find nothing.
    void setPage(const QString &providerId, const QString &term, int cursor, const QJsonObject &page);
    // A provider that answers from the server's own data instead of a script: the page for the
    // user, the term and the cursor (-1: the first page).
    using Searcher = std::function<QJsonObject(const QString &user, const QString &term, int cursor)>;
    void setSearcher(const QString &providerId, const Searcher &searcher) { _searchers.insert(providerId, searcher); }
    void clear();

    // "PUT search" below the control prefix: {"providers": [...], "pages": [{"provider", "term",
    // "cursor", "page"}]} replaces the script.
    HttpResponse control(const HttpRequest &request);

private:
    HttpResponse serve(const HttpRequest &request, const QString &user);
    static QString pageKey(const QString &providerId, const QString &term, int cursor);

    TestServer *_server;
    QJsonArray _providers;
    QHash<QString, QJsonObject> _pages;
    QHash<QString, Searcher> _searchers;
};

} // namespace Test
} // namespace SKV
