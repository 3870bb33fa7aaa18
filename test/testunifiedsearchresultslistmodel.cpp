// SPDX-License-Identifier: GPL-2.0-or-later
// The unified search model against the test server: the wait after typing, the provider list,
// the order of the providers' rows, fetching more, errors, pictures, and opening results.
#include "folderfixture.h"
#include "logcapture.h"
#include "unifiedsearchapi.h"
#include "unifiedsearchresultslistmodel.h"
#include "urlrecorder.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;
using namespace std::chrono_literals;

namespace {
// Both the address of the provider list and the prefix of each provider's own search address, so a
// startsWith() on it matches list requests and searches alike.
const QString providersPath = QStringLiteral("/ocs/v2.php/search/providers");

// For example "files" gives /ocs/v2.php/search/providers/files/search. The id goes in as it is,
// without escaping.
QString searchPath(const QString &providerId)
{
    return providersPath + QLatin1Char('/') + providerId + QStringLiteral("/search");
}

// Without an explicit order, providers tie at 0.
QJsonObject provider(const QString &id, const QString &name, int order = 0)
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("order"), order}};
}

// A page of entries titled prefix + number.
QJsonObject page(const QString &prefix, int entries, int cursor, bool isPaginated)
{
    QJsonArray list;
    // Numbering starts at 1, so page("f", 2, ...) holds f1 and f2 with the resources /f/1 and
    // /f/2. With 0 entries the list is an empty array, which fetchMore() uses for a last page that
    // has nothing in it.
    for (int i = 1; i <= entries; ++i)
        list.append(QJsonObject{{QStringLiteral("title"), QString(prefix + QString::number(i))},
                                {QStringLiteral("subline"), QStringLiteral("in /")},
                                {QStringLiteral("resourceUrl"), QStringLiteral("/f/%1").arg(i)}});
    return QJsonObject{{QStringLiteral("name"), prefix}, {QStringLiteral("isPaginated"), isPaginated},
                       {QStringLiteral("cursor"), cursor}, {QStringLiteral("entries"), list}};
}

// Flattens the model to one string per row, so a single comparison checks content, order and the
// place of the trigger rows. A trigger row turns into "more:" plus its provider id, which keeps it
// apart from the results, whose titles are taken as they are.
QStringList titles(const UnifiedSearchResultsListModel &model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        const bool trigger = index.data(UnifiedSearchResultsListModel::TypeAsStringRole).toString() == QLatin1String("FetchMoreTrigger");
        result.append(trigger ? QStringLiteral("more:") + index.data(UnifiedSearchResultsListModel::ProviderIdRole).toString()
                              : index.data(UnifiedSearchResultsListModel::TitleRole).toString());
    }
    return result;
}

// A fault for GET requests to exactly this path. Status 0 with a delay makes the answer late but
// leaves its content alone: rowsAreOrderedByProvider() still gets its page that way.
ServerFault fault(const QString &path, int status, const QByteArray &body = {}, int delayMs = 0)
{
    ServerFault fault;
    fault.method = "GET";
    fault.path = path;
    fault.status = status;
    fault.body = body;
    fault.delivery.delayMs = delayMs;
    return fault;
}
} // namespace

// Each test scripts the server with providers, pages or faults, sets a term on the model and moves
// the fixture's clock past the typing pause. The requests themselves run through the event loop,
// so tests wait for signals or states before they compare the rows, the error text or the requests
// the server recorded. The data-driven tests of pictures, resource addresses and placeholders call
// the model's static functions directly and need no search.
class TestUnifiedSearchResultsListModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture> _fixture;
    // Built on the fixture's account state, so it must not outlive _fixture. Declared after it, it
    // is also destroyed first.
    std::unique_ptr<UnifiedSearchResultsListModel> _model;

    TestServer &server() { return _fixture->server; }
    UnifiedSearchApi &search() { return server().unifiedSearch(); }
    // Requests of the search API (the account state asks the server things of its own).
    int searchRequests()
    {
        // Kept in a local so that both iterators belong to the same container. The count includes
        // requests for the provider list, so one list and two searches give 3.
        const auto all = server().requests();
        return std::count_if(all.cbegin(), all.cend(), [](const HttpRequest &request) { return request.path.startsWith(providersPath); });
    }

    // Types the term and lets the wait pass; true once the searches began and every answer is in.
    bool type(const QString &term)
    {
        _model->setSearchTerm(term);
        // The spy has to exist before the clock moves, or it could miss the signal that the search
        // began.
        QSignalSpy progress(_model.get(), &UnifiedSearchResultsListModel::isSearchInProgressChanged);
        _fixture->clock.advance(800ms);
        // Not being in progress is also true before anything has started, so two changes, on and
        // off, are required as well. If they do not arrive within the default timeout of qWaitFor,
        // the result is false and the caller's QVERIFY fails.
        return QTest::qWaitFor([&] { return progress.count() >= 2 && !_model->isSearchInProgress(); });
    }

private Q_SLOTS:
    void init()
    {
        _fixture = std::make_unique<FolderFixture>();
        _model = std::make_unique<UnifiedSearchResultsListModel>(_fixture->state.data());
        // The default for tests that do not set their own providers: one provider, "files".
        search().setProviders({provider(QStringLiteral("files"), QStringLiteral("Files"))});
    }
    void cleanup()
    {
        // The model goes first, because it works on the account state that the fixture owns.
        _model.reset();
        _fixture.reset();
    }

    void searchStartsAfterAPauseInTyping()
    {
        search().setProviders({provider(QStringLiteral("files"), QStringLiteral("Files")),
                               provider(QStringLiteral("mail"), QStringLiteral("Mail"))});
        // Cursor -1 is the page for a request without a cursor, which is what a first search
        // sends. Mail gets no page here; it still answers, and adds no rows.
        search().setPage(QStringLiteral("files"), QStringLiteral("ab"), -1, page(QStringLiteral("f"), 2, 2, false));
        QSignalSpy waiting(_model.get(), &UnifiedSearchResultsListModel::waitingForSearchTermEditEndChanged);

        _model->setSearchTerm(QStringLiteral("a"));
        QVERIFY(_model->waitingForSearchTermEditEnd());
        _fixture->clock.advance(500ms);
        _model->setSearchTerm(QStringLiteral("ab"));
        // Each edit restarts the wait: now 1299ms have passed since "a" but only 799ms since "ab",
        // so nothing may be sent yet. The next millisecond completes the 800ms.
        _fixture->clock.advance(799ms);
        QVERIFY(_model->waitingForSearchTermEditEnd());
        // Not even the provider list is asked for during the wait.
        QCOMPARE(searchRequests(), 0);

        QSignalSpy progress(_model.get(), &UnifiedSearchResultsListModel::isSearchInProgressChanged);
        _fixture->clock.advance(1ms);
        QVERIFY(!_model->waitingForSearchTermEditEnd());
        QTRY_COMPARE(progress.count(), 2); // on, then off when every provider answered
        QVERIFY(!_model->isSearchInProgress());
        QCOMPARE(server().requests("GET", providersPath).size(), 1);
        // One request per provider, carrying the final term, shows that the abandoned "a" was
        // never searched.
        for (const QString &id : {QStringLiteral("files"), QStringLiteral("mail")}) {
            const auto requests = server().requests("GET", searchPath(id));
            QCOMPARE(requests.size(), 1);
            QCOMPARE(requests.first().query.queryItemValue(QStringLiteral("term")), QStringLiteral("ab"));
            QVERIFY(!requests.first().query.hasQueryItem(QStringLiteral("cursor")));
        }
        QCOMPARE(titles(*_model), (QStringList{"f1", "f2"}));

        // Clearing sends nothing and empties the list.
        server().clearRequests();
        _model->setSearchTerm(QString());
        QCOMPARE(_model->rowCount(), 0);
        QVERIFY(!_model->waitingForSearchTermEditEnd());
        _fixture->clock.advance(1000ms);
        QCOMPARE(searchRequests(), 0);
        // The edit during the wait switches the flag off and on again, which accounts for two of
        // the four changes. Clearing the term while no wait runs adds none.
        QCOMPARE(waiting.count(), 4); // on, off, on (for "ab"), off
    }

    void providerListIsFilteredAndFetchedOnce()
    {
        search().setProviders({provider(QStringLiteral("files"), QStringLiteral("Files")),
                               provider(QStringLiteral("parley-message-current"), QStringLiteral("Messages")),
                               provider(QStringLiteral("nameless"), QString()), provider(QStringLiteral("../x"), QStringLiteral("Odd"))});
        QVERIFY(type(QStringLiteral("a")));
        QVERIFY(type(QStringLiteral("b")));
        // The second search reuses the list fetched by the first.
        QCOMPARE(server().requests("GET", providersPath).size(), 1);
        QCOMPARE(server().requests("GET", searchPath(QStringLiteral("files"))).size(), 2);
        // One list request plus two searches of "files". A search sent to any of the other three
        // providers would raise the total, so this also proves that they were dropped.
        QCOMPARE(searchRequests(), 3);
    }

    void failedProviderListIsAskedForAgain()
    {
        server().addFault(fault(providersPath, 500, {}, 0));
        _model->setSearchTerm(QStringLiteral("x"));
        _fixture->clock.advance(800ms);
        QTRY_VERIFY(!_model->errorString().isEmpty());
        QVERIFY(_model->errorString().startsWith(QStringLiteral("Failed to fetch search providers for 'x'. Error: ")));
        // Every message ends with a line break, so several can be joined and split again, as
        // failuresAreListedUntilTheTermChanges() does.
        QVERIFY(_model->errorString().endsWith(QLatin1Char('\n')));

        server().clearFaults();
        QVERIFY(type(QStringLiteral("y")));
        QVERIFY(_model->errorString().isEmpty());
        // The failed answer is not kept as a list, so "y" asks again. Only that second attempt
        // reaches the provider, hence a single search below.
        QCOMPARE(server().requests("GET", providersPath).size(), 2);
        QCOMPARE(server().requests("GET", searchPath(QStringLiteral("files"))).size(), 1);
    }

    void providerListAfterTheFieldWasClearedStartsNothing()
    {
        // Must be in place before the request is sent, since the test waits for the log line that
        // reports its end.
        LogCapture log;
        _model->setSearchTerm(QStringLiteral("x"));
        _fixture->clock.advance(800ms);
        // No event loop runs between the advance and this line, so the term is cleared before the
        // list's answer can be handled.
        _model->setSearchTerm(QString());
        // The list is handled as soon as its request is reported finished.
        QTRY_COMPARE(log.count(QStringLiteral("search/providers?format=json\") FINISHED")), 1);
        QVERIFY(!_model->isSearchInProgress());
        QVERIFY(server().requests("GET", searchPath(QStringLiteral("files"))).isEmpty());
    }

    void rowsAreOrderedByProvider()
    {
        // Listed out of order on purpose. Gamma comes first through its lower order; Beta and
        // Alpha tie at 5 and must be sorted alphabetically, against the sequence the server gives.
        search().setProviders({provider(QStringLiteral("b"), QStringLiteral("Beta"), 5), provider(QStringLiteral("a"), QStringLiteral("Alpha"), 5),
                               provider(QStringLiteral("c"), QStringLiteral("Gamma"), 1)});
        search().setPage(QStringLiteral("a"), QStringLiteral("t"), -1, page(QStringLiteral("a"), 5, 5, true));
        search().setPage(QStringLiteral("b"), QStringLiteral("t"), -1, page(QStringLiteral("b"), 2, 2, false));
        search().setPage(QStringLiteral("c"), QStringLiteral("t"), -1, page(QStringLiteral("c"), 1, 1, false));
        // Alpha answers last.
        server().addFault(fault(searchPath(QStringLiteral("a")), 0, {}, 100));
        QVERIFY(type(QStringLiteral("t")));
        // The trigger row follows its own provider's results, before the next provider's rows.
        // Alpha's late answer must be inserted ahead of Beta's rows, not appended.
        QCOMPARE(titles(*_model), (QStringList{"c1", "a1", "a2", "a3", "a4", "a5", "more:a", "b1", "b2"}));
        // The page calls itself "c", so "Gamma" shows that the name comes from the provider list.
        QCOMPARE(_model->index(0).data(UnifiedSearchResultsListModel::ProviderNameRole).toString(), QStringLiteral("Gamma"));
    }

    void fetchMoreRow_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<bool>("isPaginated");
        QTest::addColumn<bool>("trigger");
        // The one case with a trigger row: a full page of 5, a cursor above 0 and pagination. Each
        // case below breaks one of these conditions.
        QTest::newRow("5 entries, cursor 5") << 5 << 5 << true << true;
        QTest::newRow("4 entries") << 4 << 4 << true << false;
        QTest::newRow("cursor 0") << 5 << 0 << true << false;
        QTest::newRow("not paginated") << 5 << 5 << false << false;
    }
    void fetchMoreRow()
    {
        QFETCH(int, entries);
        QFETCH(int, cursor);
        QFETCH(bool, isPaginated);
        QFETCH(bool, trigger);
        search().setPage(QStringLiteral("files"), QStringLiteral("t"), -1, page(QStringLiteral("f"), entries, cursor, isPaginated));
        QVERIFY(type(QStringLiteral("t")));
        // The trigger counts as a row of its own: 5 entries give 6 rows.
        QCOMPARE(_model->rowCount(), entries + (trigger ? 1 : 0));
        QCOMPARE(titles(*_model).last() == QLatin1String("more:files"), trigger);
    }

    void fetchMore_data()
    {
        QTest::addColumn<int>("moreEntries");
        QTest::newRow("three more") << 3;
        QTest::newRow("nothing more") << 0;
    }
    void fetchMore()
    {
        QFETCH(int, moreEntries);
        search().setPage(QStringLiteral("files"), QStringLiteral("t"), -1, page(QStringLiteral("f"), 5, 5, true));
        // Served only for cursor 5, the value the first page handed out. It claims to be paginated
        // with cursor 8, yet 3 or 0 entries are less than a full page, so no new trigger row may
        // appear.
        search().setPage(QStringLiteral("files"), QStringLiteral("t"), 5, page(QStringLiteral("g"), moreEntries, 8, true));
        QVERIFY(type(QStringLiteral("t")));
        QCOMPARE(titles(*_model).last(), QStringLiteral("more:files"));

        _model->fetchMoreTriggerClicked(QStringLiteral("files"));
        // Set within the click itself, before any answer, which is what lets the second click
        // below be recognised and ignored.
        QCOMPARE(_model->currentFetchMoreInProgressProviderId(), QStringLiteral("files"));
        QVERIFY(_model->isSearchInProgress());
        _model->fetchMoreTriggerClicked(QStringLiteral("files")); // ignored while one runs
        QTRY_VERIFY(_model->currentFetchMoreInProgressProviderId().isEmpty());

        const auto requests = server().requests("GET", searchPath(QStringLiteral("files")));
        // The first page and one further page; a second click that got through would make it 3.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.last().query.queryItemValue(QStringLiteral("cursor")), QStringLiteral("5"));
        QStringList expected{"f1", "f2", "f3", "f4", "f5"};
        for (int i = 1; i <= moreEntries; ++i)
            expected.append(QStringLiteral("g%1").arg(i));
        QCOMPARE(titles(*_model), expected); // fewer than a page: the trigger row is gone
    }

    void failuresAreListedUntilTheTermChanges()
    {
        search().setProviders({provider(QStringLiteral("files"), QStringLiteral("Files")),
                               provider(QStringLiteral("mail"), QStringLiteral("Mail")),
                               provider(QStringLiteral("deck"), QStringLiteral("Deck"))});
        search().setPage(QStringLiteral("deck"), QStringLiteral("t"), -1, page(QStringLiteral("d"), 1, 1, false));
        // Two kinds of failure: an HTTP error, and a successful status whose body cannot be
        // parsed. Each must add its own line without holding back the results of "deck".
        server().addFault(fault(searchPath(QStringLiteral("files")), 500));
        server().addFault(fault(searchPath(QStringLiteral("mail")), 200, "this is not JSON"));
        QVERIFY(type(QStringLiteral("t")));

        const QStringList lines = _model->errorString().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        // The fixed start of the line is 34 characters long, so a size above 35 demands some
        // actual error text behind it.
        for (const QString &line : lines)
            QVERIFY2(line.startsWith(QStringLiteral("Search has failed for 't'. Error: ")) && line.size() > 35, qPrintable(line));
        QCOMPARE(titles(*_model), QStringList{"d1"});

        QSignalSpy errorChanged(_model.get(), &UnifiedSearchResultsListModel::errorStringChanged);
        // The clock is not advanced, so the old errors must go at the moment of the edit, not when
        // the next search begins.
        _model->setSearchTerm(QStringLiteral("u"));
        QVERIFY(_model->errorString().isEmpty());
        QCOMPARE(errorChanged.count(), 1);
    }

    void pictures_data()
    {
        QTest::addColumn<QString>("thumbnail");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("darkMode");
        QTest::addColumn<QString>("urls"); // %1: the server
        QTest::addColumn<bool>("isThumbnail");
        // The addresses are joined with a semicolon, thumbnail first and the icon after it as
        // fallback. isThumbnail is expected only where a thumbnail was given.
        QTest::newRow("server thumbnail and icon") << "/index.php/core/preview?x=1" << "/apps/files/img/folder.svg" << false
                                                   << "%1/index.php/core/preview?x=1;%1/apps/files/img/folder.svg" << true;
        QTest::newRow("absolute icon only") << "" << "https://cdn.example/i.svg" << false << "https://cdn.example/i.svg" << false;
        // Dark mode takes the white icon set and light mode the black one.
        QTest::newRow("icon name, dark") << "" << "icon-folder" << true << ":/client/theme/white/folder.svg" << false;
        QTest::newRow("icon name, light") << "" << "icon-folder" << false << ":/client/theme/black/folder.svg" << false;
        QTest::newRow("unknown icon name: by words") << "" << "icon-contacts-dark" << false
                                                     << ":/client/theme/black/wizard-groupware.svg" << false;
        QTest::newRow("plain name") << "" << "whatever" << false << ":/client/theme/black/change.svg" << false;
        QTest::newRow("nothing") << "" << "" << false << "" << false;
    }
    void pictures()
    {
        QFETCH(QString, thumbnail);
        QFETCH(QString, icon);
        QFETCH(bool, darkMode);
        QFETCH(QString, urls);
        QFETCH(bool, isThumbnail);
        const QUrl serverUrl = server().url();
        const auto icons = UnifiedSearchResultsListModel::iconsFromThumbnailAndFallbackIcon(thumbnail, icon, serverUrl, darkMode);
        // Rows without %1 pass through arg() unchanged; Qt merely logs a warning about the missing
        // argument.
        QCOMPARE(icons.urls, urls.arg(serverUrl.toString()));
        QCOMPARE(icons.isThumbnail, isThumbnail);
    }

    void resourceUrls_data()
    {
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QString>("expected"); // %1: the server
        QTest::newRow("absolute") << "https://other.example/x?y=1" << "https://other.example/x?y=1";
        // The query must stay a query after the server is put in front, and not become an escaped
        // part of the path.
        QTest::newRow("relative with a query") << "/apps/files/?dir=/Docs&scrollto=a.txt"
                                               << "%1/apps/files/?dir=/Docs&scrollto=a.txt";
        QTest::newRow("relative path") << "/f/12" << "%1/f/12";
    }
    void resourceUrls()
    {
        QFETCH(QString, resource);
        QFETCH(QString, expected);
        const QUrl serverUrl = server().url();
        QCOMPARE(UnifiedSearchResultsListModel::openableResourceUrl(QUrl(resource), serverUrl),
                 QUrl(expected.arg(serverUrl.toString())));
    }

    void placeholders_data()
    {
        QTest::addColumn<QString>("providerId");
        QTest::addColumn<QString>("file");
        QTest::newRow("files") << "files" << "edit.svg";
        QTest::newRow("calendar") << "calendar" << "calendar.svg";
        QTest::newRow("chat") << "parley-conversations" << "wizard-parley.svg";
        QTest::newRow("other") << "settings" << "change.svg";
    }
    void placeholders()
    {
        QFETCH(QString, providerId);
        QFETCH(QString, file);
        // The same file name must exist in both sets of paths; the flag only switches between
        // black and white.
        QCOMPARE(UnifiedSearchResultsListModel::imagePlaceholderUrlForProviderId(providerId, false), ":/client/theme/black/" + file);
        QCOMPARE(UnifiedSearchResultsListModel::imagePlaceholderUrlForProviderId(providerId, true), ":/client/theme/white/" + file);
    }

    void opening_data()
    {
        QTest::addColumn<QString>("providerId");
        QTest::addColumn<QString>("resource"); // relative to the server
        QTest::addColumn<bool>("local");
        // Opened locally only if the provider is "files" and dir lies within the synced folder.
        // The other rows break one of these conditions and must open the server address unchanged.
        QTest::newRow("synced file") << "files" << "/apps/files/?dir=/Docs&scrollto=a.txt" << true;
        QTest::newRow("not synced") << "files" << "/apps/files/?dir=/Other&scrollto=a.txt" << false;
        QTest::newRow("climbs out") << "files" << "/apps/files/?dir=/Docs/../..&scrollto=a.txt" << false;
        QTest::newRow("other provider") << "mail" << "/apps/files/?dir=/Docs&scrollto=a.txt" << false;
    }
    void opening()
    {
        QFETCH(QString, providerId);
        QFETCH(QString, resource);
        QFETCH(bool, local);
        // Only the directory is created, not a.txt. The path is joined without a separator, so it
        // relies on localPath() ending in a slash.
        QVERIFY(QDir().mkpath(_fixture->localPath() + QStringLiteral("Docs")));
        QVERIFY(_fixture->addFolder(_fixture->definition()));
        // Has to exist before the click, because it records what the model opens.
        UrlRecorder urls;
        const QUrl url(server().url().toString() + resource);
        _model->resultClicked(providerId, url);
        // The local case expects the directory Docs, not the file named by scrollto.
        const QUrl expected = local ? QUrl::fromLocalFile(_fixture->localPath() + QStringLiteral("Docs")) : url;
        // Comparing the whole list also rules out that a second address is opened, such as the
        // server's in addition to the local one.
        QCOMPARE(urls.opened, QList<QUrl>{expected});
    }
};

QTEST_MAIN(TestUnifiedSearchResultsListModel)
#include "testunifiedsearchresultslistmodel.moc"
