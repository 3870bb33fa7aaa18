// SPDX-License-Identifier: GPL-2.0-or-later
// The sharee value and the sharee search model against the test server's sharee search, on
// the manual clock: the debounce, the rows a reply gives, the blocklist, the global search,
// failures, late replies and the palette.
#include "sharee.h"
#include "shareemodel.h"
#include "skarvelgui.h"

#include "folderfixture.h"
#include "protocolconstants.h"
#include "sharingapi.h"
#include "sharingreplies.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

#include <chrono>

using namespace SKV;
using namespace SKV::Test;
using namespace std::chrono_literals;

namespace {
// The test server's faults and its request log are both addressed by this path, so it needs the
// leading slash that a request target starts with.
const QString shareesPath = QLatin1Char('/') + QLatin1String(Protocol::ocsShareesPath);

// Builds one flat record for the test server's store. The group is "users", "groups" or "lookup",
// and the type is the share type number, such as 1 for a group.
QJsonObject candidate(const QString &group, const QString &label, int type, const QString &shareWith)
{
    return QJsonObject{{QStringLiteral("group"), group}, {QStringLiteral("label"), label},
                       {QStringLiteral("shareType"), type}, {QStringLiteral("shareWith"), shareWith}};
}

// Builds one row as a reply carries it: the label outside and the share details nested under
// "value", unlike the flat record of candidate().
QJsonObject entry(const QString &label, const QJsonObject &value)
{
    return QJsonObject{{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
}

// A sharee search answered with this "data" (a reply the test server's store cannot give).
ServerFault scriptedReply(const QJsonValue &data)
{
    const QJsonObject meta{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("statuscode"), 200},
                           {QStringLiteral("message"), QStringLiteral("OK")}};
    // The reply is wrapped in the "ocs" envelope with "meta" beside "data". The meta block reports
    // success, so a test that uses this exercises how the model reads the data and not how it
    // handles errors.
    const QJsonObject ocs{{QStringLiteral("ocs"), QJsonObject{{QStringLiteral("meta"), meta}, {QStringLiteral("data"), data}}}};
    ServerFault fault;
    fault.method = "GET";
    fault.path = shareesPath;
    fault.status = 200;
    fault.body = QJsonDocument(ocs).toJson(QJsonDocument::Compact);
    fault.headers = {{"Content-Type", "application/json"}};
    return fault;
}

// Sets the Window colour alone, dark or light, and leaves the other colours as they are. The
// palette belongs to the whole application and outlives the test's model, which is why init() puts
// the light one back.
void setDarkPalette(bool dark)
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, dark ? QColor(20, 20, 20) : QColor(240, 240, 240));
    QApplication::setPalette(palette);
}
} // namespace

// Runs each test against a new fixture and a new model. The debounce runs on the fixture's manual
// clock, so a test can stop one millisecond short of it, while replies travel in real time and are
// awaited for at most replyBoundMs.
class TestShareeModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture> _f;
    // Declared after the fixture, so that it is also destroyed before it when cleanup() has not
    // run.
    std::unique_ptr<ShareeModel> _model;

    // Collects the display text of the rows from top to bottom, the closing row included, so
    // comparisons check order as well as content.
    QStringList rows() const
    {
        QStringList texts;
        for (int row = 0; row < _model->rowCount(); ++row)
            texts.append(_model->index(row).data().toString());
        return texts;
    }

    // Lists the sharee requests the server has received since the start of the test or the last
    // clearRequests(). A held request counts too, although it has no answer yet.
    QVector<HttpRequest> searches() const { return _f->server.requests("GET", shareesPath); }

    // Needs at least one recorded search, because constLast() may not be called on an empty list.
    // Callers therefore check or wait for the number of searches first.
    QHash<QString, QString> lastQuery() const
    {
        const QByteArray target = searches().constLast().target;
        // Takes what follows the question mark. Without one, indexOf() gives -1, so mid(0) would
        // pass the whole target to the decoder.
        return SharingApi::decodeForm(target.mid(target.indexOf('?') + 1));
    }

    // Types the text and lets the debounce run out; true once the reply is read.
    bool search(const QString &text)
    {
        // The spy must exist before the text is set, because the wait below counts two signals:
        // the first comes before the reply is read, and the second marks the reply.
        QSignalSpy ready(_model.get(), &ShareeModel::shareesReady);
        _model->setSearchString(text);
        _f->clock.advance(std::chrono::milliseconds(ShareeModel::debounceMs));
        return QTest::qWaitFor([&] { return ready.size() >= 2; }, replyBoundMs);
    }

    // A search whose answer takes a while, sent and on its way.
    // A search whose answer the server holds until releaseHeldReplies().
    void sendHeldSearch(const QString &text)
    {
        ServerFault held;
        held.path = shareesPath;
        held.delivery.mode = ReplyDelivery::Mode::Hold;
        // One use is enough: this search is held, and a search sent after it is answered normally.
        // The test of late replies depends on that to let the second search overtake the first.
        held.times = 1;
        _f->server.addFault(held);
        _model->setSearchString(text);
        _f->clock.advance(std::chrono::milliseconds(ShareeModel::debounceMs));
        // Returns once the server really holds the request, so what the caller does next happens
        // with a search in flight. On a timeout the macro fails the test but leaves only this
        // helper, not the caller.
        QTRY_COMPARE_WITH_TIMEOUT(_f->server.heldReplyCount(), 1, replyBoundMs);
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again for each data row, so no rows,
    // requests or blocklist carry over.
    void init()
    {
        // The expected icon addresses end in "black", which goes with the light palette, so a dark
        // one left by a failed test must not remain.
        setDarkPalette(false);
        _f = std::make_unique<FolderFixture>();
        _model = std::make_unique<ShareeModel>();
        // The tester checks the model's signals and indexes during every test and reports a breach
        // as a test failure. Its parent is the model, which deletes it.
        new QAbstractItemModelTester(_model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest, _model.get());
        _model->setAccountState(_f->state.data());
        // Chosen for the search text "an": Anna is a partial match, Sales matches through
        // "sales-an", An is an exact match, and Anne Far shows up only in a global search. A local
        // search thus gives three sharees and the closing row.
        _f->server.sharing().setShareeCandidates({candidate(QStringLiteral("users"), QStringLiteral("Anna"), 0, QStringLiteral("anna")),
            candidate(QStringLiteral("groups"), QStringLiteral("Sales"), 1, QStringLiteral("sales-an")),
            candidate(QStringLiteral("users"), QStringLiteral("An"), 0, QStringLiteral("an")),
            candidate(QStringLiteral("lookup"), QStringLiteral("Anne Far"), 6, QStringLiteral("anne@far.example"))});
    }

    // The model goes first because it was given the fixture's account state and should not outlive
    // it.
    void cleanup()
    {
        _model.reset();
        _f.reset();
    }

    // The suffix depends on the type: a user and a lookup row show the bare label. So does 3,
    // which stands for a number without a named type here.
    void testShareeFormatAndIcons_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("format");
        QTest::newRow("user") << int(Sharee::User) << QStringLiteral("Ann");
        QTest::newRow("group") << int(Sharee::Group) << QStringLiteral("Ann (group)");
        QTest::newRow("email") << int(Sharee::Email) << QStringLiteral("Ann (email)");
        QTest::newRow("remote") << int(Sharee::Federated) << QStringLiteral("Ann (remote)");
        QTest::newRow("coterie") << int(Sharee::Coterie) << QStringLiteral("Ann (coterie)");
        QTest::newRow("room") << int(Sharee::Room) << QStringLiteral("Ann (conversation)");
        QTest::newRow("lookup") << int(Sharee::LookupServerSearch) << QStringLiteral("Ann");
        QTest::newRow("unknown number") << 3 << QStringLiteral("Ann");
    }

    void testShareeFormatAndIcons()
    {
        QFETCH(int, type);
        QFETCH(QString, format);
        QCOMPARE(Sharee(QStringLiteral("ann"), QStringLiteral("Ann"), Sharee::Type(type)).format(), format);

        // The plain address loses both the "white" folder and the trailing "/black", which leaves
        // "a/magnifying-glass.svg". The coloured address stays empty until the icon is marked as
        // colourful, and then wraps that same plain path.
        Sharee sharee(QString(), QString(), Sharee::User, QStringLiteral("a/white/magnifying-glass.svg/black"));
        QCOMPARE(sharee.iconUrl(), QStringLiteral("a/magnifying-glass.svg"));
        QVERIFY(sharee.iconUrlColoured().isEmpty());
        sharee.setIsIconColourful(true);
        QCOMPARE(sharee.iconUrlColoured(), QStringLiteral("image://svgimage-custom-color/a/magnifying-glass.svg/black"));
    }

    void testDebounceSendsOneRequestAfterTheLastEdit()
    {
        QSignalSpy resets(_model.get(), &QAbstractItemModel::modelReset);
        QVERIFY(search(QStringLiteral("an")));
        // The list has to be filled first, so that the edits below are seen to empty it.
        QCOMPARE(rowCount(), 4);

        resets.clear();
        // Forgets the first search, so that the counts below start from zero.
        _f->server.clearRequests();
        _model->setShareItemIsFolder(true);
        // Each edit comes one millisecond before the previous debounce would end. The three waits
        // together far exceed one debounce, so nothing being sent shows that every edit starts the
        // wait anew.
        for (const QString &text : {QStringLiteral("a"), QStringLiteral("an"), QStringLiteral("ann")}) {
            _model->setSearchString(text);
            QCOMPARE(_model->rowCount(), 0);
            _f->clock.advance(std::chrono::milliseconds(ShareeModel::debounceMs - 1));
        }
        // One reset for each edit, even for the second and third, which find the list already
        // empty.
        QCOMPARE(resets.size(), 3);
        QVERIFY(searches().isEmpty());
        _f->clock.advance(1ms);
        // The model counts as fetching as soon as the debounce ends, without waiting for the
        // server to see the request. The request count below therefore has to be polled.
        QVERIFY(_model->fetchOngoing());
        QTRY_COMPARE_WITH_TIMEOUT(searches().size(), 1, replyBoundMs);
        const QHash<QString, QString> query = lastQuery();
        QCOMPARE(query.value(QStringLiteral("search")), QStringLiteral("ann"));
        QCOMPARE(query.value(QStringLiteral("itemType")), QStringLiteral("folder"));
        QCOMPARE(query.value(QStringLiteral("page")), QStringLiteral("1"));
        QCOMPARE(query.value(QStringLiteral("perPage")), QStringLiteral("50"));
        QCOMPARE(query.value(QStringLiteral("lookup")), QStringLiteral("false"));
        QTRY_VERIFY_WITH_TIMEOUT(!_model->fetchOngoing(), replyBoundMs);

        // An empty text empties the rows and sends nothing.
        _model->setSearchString(QString());
        _f->clock.advance(std::chrono::milliseconds(ShareeModel::debounceMs));
        QCOMPARE(_model->rowCount(), 0);
        // Still the one search for "ann": the debounce has run out again after the empty text
        // without adding a request.
        QCOMPARE(searches().size(), 1);
    }

    // Qt Test runs only private slots that return void and take no arguments, so this helper is
    // not taken for a test although it stands among the slots.
    int rowCount() const { return _model->rowCount(); }

    void testRowsOfAReply()
    {
        QVERIFY(search(QStringLiteral("an")));
        // Found users, found groups, exact users, then the closing row.
        QCOMPARE(rows(), (QStringList{QStringLiteral("Anna"), QStringLiteral("Sales (group)"), QStringLiteral("An"),
                                      QStringLiteral("Search globally")}));
        const QModelIndex closing = _model->index(3);
        QCOMPARE(closing.data(ShareeModel::TypeRole).toInt(), int(Sharee::LookupServerSearch));
        QCOMPARE(closing.data(ShareeModel::IconRole).toString(), QStringLiteral("image://svgimage-custom-color/magnifying-glass.svg/black"));
        // The match text is the label followed by the shareWith value in brackets. The closing row
        // has no such value, hence the empty brackets; the group below gives "Sales (sales-an)",
        // without its "(group)" suffix.
        QCOMPARE(closing.data(ShareeModel::AutoCompleterStringMatchRole).toString(), QStringLiteral("Search globally ()"));
        const QModelIndex group = _model->index(1);
        QCOMPARE(group.data(ShareeModel::AutoCompleterStringMatchRole).toString(), QStringLiteral("Sales (sales-an)"));
        QCOMPARE(group.data(ShareeModel::ShareeRole).value<ShareePtr>()->shareWith(), QStringLiteral("sales-an"));
        QVERIFY(group.data(ShareeModel::IconRole).toString().isEmpty());
        // Row 9 lies past the four rows, so the index is invalid and the model must answer with an
        // invalid value.
        QVERIFY(!_model->data(_model->index(9), Qt::DisplayRole).isValid());
    }

    void testEntries_data()
    {
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("firstType");

        // The additional info goes between label and type suffix: "Ann" with "Sales" and type 1
        // becomes "Ann (Sales) (group)".
        const QJsonObject sales{{QStringLiteral("shareWith"), QStringLiteral("ann")}, {QStringLiteral("shareType"), 1},
                                {QStringLiteral("shareWithAdditionalInfo"), QStringLiteral("Sales")}};
        QTest::newRow("additional info") << QJsonObject{{QStringLiteral("groups"), QJsonArray{entry(QStringLiteral("Ann"), sales)}}}
                                         << QStringList{QStringLiteral("Ann (Sales) (group)"), QStringLiteral("Search globally")} << 1;
        QTest::newRow("no share type is a user")
            << QJsonObject{{QStringLiteral("users"), QJsonArray{entry(QStringLiteral("Bo"), {{QStringLiteral("shareWith"), QStringLiteral("bo")}})}}}
            << QStringList{QStringLiteral("Bo"), QStringLiteral("Search globally")} << 0;
        // The model does not merge duplicates within a reply: the same user under "users" and
        // under "exact" gives two rows.
        QTest::newRow("twice when exact too")
            << QJsonObject{{QStringLiteral("users"), QJsonArray{entry(QStringLiteral("Bo"), {{QStringLiteral("shareWith"), QStringLiteral("bo")}})}},
                           {QStringLiteral("exact"), QJsonObject{{QStringLiteral("users"),
                                QJsonArray{entry(QStringLiteral("Bo"), {{QStringLiteral("shareWith"), QStringLiteral("bo")}})}}}}}
            << QStringList{QStringLiteral("Bo"), QStringLiteral("Bo"), QStringLiteral("Search globally")} << 0;
        // 999 is the number of Sharee::LookupServerSearch, the type of the model's own closing
        // row, so a reply must not be able to bring in a row of that kind.
        QTest::newRow("placeholder types dropped")
            << QJsonObject{{QStringLiteral("users"), QJsonArray{entry(QStringLiteral("Fake"), {{QStringLiteral("shareType"), 999}}),
                                                                entry(QStringLiteral("Fake2"), {{QStringLiteral("shareType"), 1000}}),
                                                                entry(QStringLiteral("Bo"), {{QStringLiteral("shareWith"), QStringLiteral("bo")}})}}}
            << QStringList{QStringLiteral("Bo"), QStringLiteral("Search globally")} << 0;
    }

    void testEntries()
    {
        QFETCH(QJsonObject, data);
        QFETCH(QStringList, rows);
        QFETCH(int, firstType);
        _f->server.addFault(scriptedReply(data));
        // The text plays no part in the result, since the scripted reply is sent whatever is
        // searched for.
        QVERIFY(search(QStringLiteral("x")));
        // The fetched column hides the method of the same name, so the method is called through
        // this.
        QCOMPARE(this->rows(), rows);
        QCOMPARE(_model->index(0).data(ShareeModel::TypeRole).toInt(), firstType);
    }

    void testBlocklist()
    {
        // Blocked before the reply: left out of it.
        _model->setShareeBlocklist({QVariant::fromValue(ShareePtr::create(QStringLiteral("sales-an"), QString(), Sharee::Group))});
        QVERIFY(search(QStringLiteral("an")));
        QCOMPARE(rows(), (QStringList{QStringLiteral("Anna"), QStringLiteral("An"), QStringLiteral("Search globally")}));

        QSignalSpy removed(_model.get(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy ready(_model.get(), &ShareeModel::shareesReady);
        QSignalSpy changed(_model.get(), &ShareeModel::shareeBlocklistChanged);
        // The first two entries match rows by shareWith and type. The third has a known name but
        // the group type, and the last two hold no sharee at all. The new list replaces the old
        // one, which had blocked "sales-an".
        const QVariantList blocklist{QVariant::fromValue(ShareePtr::create(QStringLiteral("anna"), QString(), Sharee::User)),
                                     QVariant::fromValue(ShareePtr::create(QStringLiteral("an"), QString(), Sharee::User)),
                                     QVariant::fromValue(ShareePtr::create(QStringLiteral("anna"), QString(), Sharee::Group)),
                                     QVariant(), QVariant::fromValue(ShareePtr())};
        _model->setShareeBlocklist(blocklist);
        // The Sales group is no longer blocked, yet it does not come back: changing the blocklist
        // only takes rows away, and a new search would be needed to bring it in.
        QCOMPARE(rows(), QStringList{QStringLiteral("Search globally")});
        // Anna and An are neighbours but are removed one at a time, with a signal for each, while
        // shareesReady comes once for the whole change.
        QCOMPARE(removed.size(), 2);
        QCOMPARE(ready.size(), 1);
        QCOMPARE(changed.size(), 1);
        // Of the five entries, the invalid value and the null pointer are discarded and three are
        // kept, whether or not they matched a row.
        QCOMPARE(_model->shareeBlocklist().size(), 3);

        // An empty list removes nothing and still reports.
        _model->setShareeBlocklist({});
        QCOMPARE(removed.size(), 2);
        QCOMPARE(changed.size(), 2);
    }

    void testGlobalSearch()
    {
        // Starts a debounce and leaves it pending, so that the global search below goes out ahead
        // of it.
        _model->setSearchString(QStringLiteral("an"));
        QSignalSpy mode(_model.get(), &ShareeModel::lookupModeChanged);
        QSignalSpy ready(_model.get(), &ShareeModel::shareesReady);
        _model->searchGlobally();
        QCOMPARE(_model->lookupMode(), ShareeModel::LookupMode::GlobalSearch);
        // The clock has not been advanced, so this request did not wait for the debounce.
        QTRY_COMPARE_WITH_TIMEOUT(searches().size(), 1, replyBoundMs);
        QCOMPARE(lastQuery().value(QStringLiteral("lookup")), QStringLiteral("true"));
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 2, replyBoundMs);
        QCOMPARE(rows().constLast(), QStringLiteral("Global search results"));
        QVERIFY(rows().contains(QStringLiteral("Anne Far (remote)")));
        QCOMPARE(_model->index(rowCount() - 1).data(ShareeModel::TypeRole).toInt(), int(Sharee::LookupServerSearchResults));
        // A global search that succeeds puts the mode back to local, which makes two mode changes
        // in all: to global and back.
        QCOMPARE(_model->lookupMode(), ShareeModel::LookupMode::LocalSearch);
        QCOMPARE(mode.size(), 2);
        // The debounce of the typed text was overtaken and sends the local search.
        _f->clock.advance(std::chrono::milliseconds(ShareeModel::debounceMs));
        QTRY_COMPARE_WITH_TIMEOUT(searches().size(), 2, replyBoundMs);
        QCOMPARE(lastQuery().value(QStringLiteral("lookup")), QStringLiteral("false"));
        QTRY_VERIFY_WITH_TIMEOUT(!_model->fetchOngoing(), replyBoundMs);

        // A failed global search keeps the mode for the next request; nothing found says so.
        ServerFault fault;
        fault.path = shareesPath;
        fault.status = 500;
        // Fails one request only, so that the next search gets a real answer.
        fault.times = 1;
        _f->server.addFault(fault);
        QSignalSpy error(_model.get(), &ShareeModel::displayErrorMessage);
        _model->searchGlobally();
        QTRY_COMPARE_WITH_TIMEOUT(error.size(), 1, replyBoundMs);
        QCOMPARE(_model->lookupMode(), ShareeModel::LookupMode::GlobalSearch);
        _model->setSearchString(QStringLiteral("zz"));
        _f->clock.advance(std::chrono::milliseconds(ShareeModel::debounceMs));
        // The four are the first global search, the delayed local one, the failed global one and
        // this one. It asks for the lookup without a call to searchGlobally(), because the failure
        // left the mode in place.
        QTRY_COMPARE_WITH_TIMEOUT(searches().size(), 4, replyBoundMs);
        QCOMPARE(lastQuery().value(QStringLiteral("lookup")), QStringLiteral("true"));
        // With no sharee found, this text is the only row and takes the place of the "Global
        // search results" row.
        QTRY_COMPARE_WITH_TIMEOUT(rows(), QStringList{QStringLiteral("No results found")}, replyBoundMs);
        QCOMPARE(_model->lookupMode(), ShareeModel::LookupMode::LocalSearch);
    }

    // The reported code is the HTTP status where there is one. A dropped connection has none and
    // is reported as 0.
    void testFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<int>("code");
        QTest::newRow("server error") << 500 << false << 500;
        QTest::newRow("dropped connection") << 0 << true << 0;
    }

    void testFailures()
    {
        QFETCH(int, status);
        QFETCH(bool, drop);
        QFETCH(int, code);
        ServerFault fault;
        fault.path = shareesPath;
        fault.status = status;
        if (drop)
            fault.delivery.mode = ReplyDelivery::Mode::Drop;
        _f->server.addFault(fault);

        QSignalSpy error(_model.get(), &ShareeModel::displayErrorMessage);
        _model->setSearchString(QStringLiteral("an"));
        _f->clock.advance(std::chrono::milliseconds(ShareeModel::debounceMs));
        // Checked before the failure arrives, so that the false value below is known to come from
        // handling the error.
        QVERIFY(_model->fetchOngoing());
        QTRY_COMPARE_WITH_TIMEOUT(error.size(), 1, replyBoundMs);
        QCOMPARE(error.at(0).at(0).toInt(), code);
        QCOMPARE(error.at(0).at(1).toString(), QString());
        QVERIFY(!_model->fetchOngoing());
        // A failure leaves the list completely empty, without the closing row that a successful
        // reply adds.
        QCOMPARE(rowCount(), 0);
    }

    void testHostileReplyGivesTheClosingRowAlone()
    {
        // Here "data" is an array where the model expects an object with groups. No sharee is read
        // from it, but the reply still counts as a success and gets its closing row.
        _f->server.addFault(scriptedReply(QJsonArray{entry(QStringLiteral("Bo"), {})}));
        QVERIFY(search(QStringLiteral("bo")));
        QCOMPARE(rows(), QStringList{QStringLiteral("Search globally")});
    }

    void testLateReplyOfAnEarlierSearchIsDropped()
    {
        // Counts the replies that have finished, independently of the model. It has to be in place
        // before the first search is sent.
        SharingReplies replies(_f->account);
        sendHeldSearch(QStringLiteral("anna"));
        QVERIFY(search(QStringLiteral("sales")));
        QCOMPARE(rows(), (QStringList{QStringLiteral("Sales (group)"), QStringLiteral("Search globally")}));
        QVERIFY(!_model->fetchOngoing());

        QSignalSpy fetching(_model.get(), &ShareeModel::fetchOngoingChanged);
        // Only the "sales" search has been answered so far, so the reply released next is the late
        // one for "anna".
        QCOMPARE(replies.count(), 1);
        _f->server.releaseHeldReplies();
        // Without waiting for the second reply, the comparison below could pass simply because the
        // late answer had not arrived. The zero wait after it lets pending events run as well.
        QVERIFY(replies.waitFor(2));
        QTest::qWait(0);
        QCOMPARE(rows(), (QStringList{QStringLiteral("Sales (group)"), QStringLiteral("Search globally")}));
        // The late reply must not touch the fetching state either, since that now belongs to the
        // newer search.
        QVERIFY(fetching.isEmpty());
    }

    // Clearing the field while a search is on its way: its answer is dropped and the list
    // stays empty.
    void testClearedTextDropsThePendingAnswer()
    {
        SharingReplies replies(_f->account);
        sendHeldSearch(QStringLiteral("anna"));
        QVERIFY(_model->fetchOngoing());
        _model->setSearchString(QString());
        // Clearing the text ends the fetching state at once, while the server still holds the
        // answer.
        QVERIFY(!_model->fetchOngoing());
        _f->clock.advance(std::chrono::milliseconds(ShareeModel::debounceMs));

        // The request is still open at this point, so the answer released next really reaches the
        // client and has to be ignored there.
        QCOMPARE(replies.count(), 0);
        _f->server.releaseHeldReplies();
        QVERIFY(replies.waitFor(1));
        QTest::qWait(0);
        QCOMPARE(rowCount(), 0);
        QVERIFY(!_model->fetchOngoing());
        QCOMPARE(searches().size(), 1);
    }

    void testDarkModeReportsTheClosingRowOnce()
    {
        QVERIFY(search(QStringLiteral("an")));
        QSignalSpy changed(_model.get(), &QAbstractItemModel::dataChanged);
        // The first change keeps the mode: only the second one is reported.
        setDarkPalette(false);
        setDarkPalette(true);
        // The spy is polled because the model may report the change only after the event loop has
        // run.
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, replyBoundMs);
        const QModelIndex closing = _model->index(rowCount() - 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex(), closing);
        QCOMPARE(changed.at(0).at(1).toModelIndex(), closing);
        // Only the icon role is named, so views need not read the text of the row again.
        QCOMPARE(changed.at(0).at(2).value<QVector<int>>(), QVector<int>{ShareeModel::IconRole});
        QVERIFY(closing.data(ShareeModel::IconRole).toString().endsWith(QLatin1String("magnifying-glass.svg/white")));
        // The palette is shared by the whole process, so the light one is restored for whatever
        // runs next.
        setDarkPalette(false);
    }

    void testWithoutAccountStateNothingIsSent()
    {
        // A separate model that never gets an account state, unlike the one made in init().
        ShareeModel model;
        QCOMPARE(model.rowCount(), 0);
        model.setSearchString(QStringLiteral("an"));
        _f->clock.advance(std::chrono::milliseconds(ShareeModel::debounceMs));
        // Calls the fetch directly as well, so the check does not rest on the debounce timer
        // alone.
        model.fetch();
        QVERIFY(!model.fetchOngoing());
        QVERIFY(searches().isEmpty());
    }

    void testQmlRegistration()
    {
        // The types have to be registered before the component is loaded, or its import would
        // fail.
        registerTrayQmlTypes();
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQml 2.15\nimport example.vantora.desktopclient 1.0\n"
                          "QtObject { property QtObject model: ShareeModel {} ; property int lookup: Sharee.LookupServerSearch }",
                          QUrl());
        // create() returns null when the QML has errors, and the check below then prints them. The
        // caller owns the object, and as it is declared after the engine it is destroyed first.
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QVERIFY(qobject_cast<ShareeModel *>(object->property("model").value<QObject *>()));
        // QML reads the enum value as a plain number, so renumbering the type would show up here.
        QCOMPARE(object->property("lookup").toInt(), 999);
    }
};

int main(int argc, char *argv[])
{
    // The palette changes go through QApplication, so a full widget application is needed. It is
    // created before the test object and therefore outlives it.
    QApplication app(argc, argv);
    TestShareeModel test;
    return QTest::qExec(&test, argc, argv);
}

#include "testshareemodel.moc"
