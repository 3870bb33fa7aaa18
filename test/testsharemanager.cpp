// SPDX-License-Identifier: GPL-2.0-or-later
// Share objects and the share manager against the test server's sharing API: how share JSON
// reads, the setters and their confirmations, the folders that rediscover a changed item,
// listing and creation with their failures, hostile replies, and one road from a sharee
// search to a deleted link.
#include "sharee.h"
#include "shareemodel.h"
#include "shareesearch.h"
#include "sharemanager.h"

#include "folderfixture.h"
#include "protocolconstants.h"
#include "sharingreplies.h"
#include "sharingapi.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

using namespace SKV;
using namespace SKV::Test;

namespace {
// The owner of the shares these tests put in the store and of the remote tree that init() fills.
const QString alice = QStringLiteral("alice");
// The API constant has no leading slash, while request and fault paths do. A single share lies
// below this path as "/" plus its id.
const QString sharesPath = QLatin1Char('/') + QLatin1String(Protocol::ocsSharesPath);

using Action = std::function<void(Share *)>;
using Check = std::function<bool(Share *)>;

// Builds the envelope around a reply's data, so a test can choose the code in the envelope apart
// from the HTTP status.
QByteArray envelope(int statusCode, const QJsonValue &data)
{
    // The status word follows from the code: 100 and 200 give "ok", 403 and 997 give "failure".
    // The message is fixed, so an error that carries it has a text that is not empty.
    const QJsonObject meta{{QStringLiteral("status"), statusCode < 300 ? QStringLiteral("ok") : QStringLiteral("failure")},
                           {QStringLiteral("statuscode"), statusCode}, {QStringLiteral("message"), QStringLiteral("scripted")}};
    return QJsonDocument(QJsonObject{{QStringLiteral("ocs"), QJsonObject{{QStringLiteral("meta"), meta}, {QStringLiteral("data"), data}}}})
        .toJson(QJsonDocument::Compact);
}

// A reply the server's store would not give, for one method and path.
ServerFault scripted(const QByteArray &method, const QString &path, int statusCode, const QJsonValue &data)
{
    // The fault is bound to both method and path, so a scripted POST leaves the GET on the same
    // path to the store.
    ServerFault fault;
    fault.method = method;
    fault.path = path;
    // HTTP reports success even for a scripted failure such as 403 or 997. The client can learn of
    // the failure from the envelope alone.
    fault.status = 200;
    fault.body = envelope(statusCode, data);
    fault.headers = {{"Content-Type", "application/json"}};
    return fault;
}

// Every signal of an object, recorded by name in emission order.
class SignalLog
{
public:
    // Attaches one spy to each signal found through the meta-object, so a test also notices
    // signals it did not think of. Create the log before the call under test, since earlier
    // emissions are not recorded.
    explicit SignalLog(QObject *object)
    {
        const QMetaObject *meta = object->metaObject();
        // Starting behind QObject's own methods leaves out destroyed and objectNameChanged.
        // Signals of classes in between stay in, so a log on a LinkShare also covers those of
        // Share.
        for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() != QMetaMethod::Signal)
                continue;
            // The string constructor of QSignalSpy expects what the SIGNAL() macro produces, which
            // is the signature with a leading "2". Without that digit the spy would not connect.
            _spies.push_back(std::make_unique<QSignalSpy>(object, QByteArray('2' + method.methodSignature()).constData()));
            // The name goes in at the same index as its spy. The two lists must grow together,
            // because both readers below pair them by index.
            _names.append(QString::fromLatin1(method.name()));
        }
    }
    // Walks the spies in meta-object order and repeats a name once per emission. The result is
    // therefore grouped by signal: if the later declared of two signals fires first, it still
    // comes second here. Compare sorted lists where the declaration order is not known.
    QStringList emitted() const
    {
        QStringList names;
        for (size_t i = 0; i < _spies.size(); ++i) {
            for (int n = 0; n < _spies[i]->size(); ++n)
                names.append(_names.at(int(i)));
        }
        return names;
    }
    // Gives the arguments of the first emission. An unknown name and a signal that never fired
    // both give an empty list, so callers check emitted() before they index into the result.
    QList<QVariant> arguments(const QString &name) const
    {
        const int i = _names.indexOf(name);
        return i < 0 || _spies[size_t(i)]->isEmpty() ? QList<QVariant>() : _spies[size_t(i)]->constFirst();
    }

private:
    // QSignalSpy is a QObject and can be neither copied nor moved, so the vector holds pointers to
    // the spies.
    std::vector<std::unique_ptr<QSignalSpy>> _spies;
    QStringList _names;
};
} // namespace

// Test rows travel through QVariant, which takes a std::function only once its type is declared as
// a metatype. addColumn<Action> and addColumn<Check> depend on this.
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(Check)

class TestShareManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture> _f;

    // The reference belongs to the fixture's server and ends with cleanup(), so it must not be
    // kept beyond one test.
    SharingApi &store() { return _f->server.sharing(); }
    // The default "*" matches every method: testShareCreation counts a GET and a POST with it.
    // Pass a method name to narrow the list.
    QVector<HttpRequest> shareRequests(const QByteArray &method = "*") const { return sharingRequests(_f->server, method); }

    // The item's shares as the manager reads them from the server.
    QList<SharePtr> fetch(const AccountPtr &account, const QString &path)
    {
        // The manager lives only for this call. The shares returned stay usable because the list
        // holds shared pointers to them.
        ShareManager manager(account);
        // The spy must exist before the request starts, or a quick reply could be missed.
        QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
        manager.fetchShares(path);
        // A listing that fails or takes longer than replyBoundMs gives an empty list, just like an
        // item without shares. Callers therefore check the size, and tests of failures use a
        // manager of their own.
        if (!fetched.wait(replyBoundMs))
            return {};
        return fetched.constFirst().constFirst().value<QList<SharePtr>>();
    }

    // Null unless the item has exactly one share. A QVERIFY on the result thus rules out a failed
    // listing and also a stray second share.
    SharePtr fetchOne(const QString &path)
    {
        const QList<SharePtr> shares = fetch(_f->account, path);
        return shares.size() == 1 ? shares.constFirst() : SharePtr();
    }

    void enforceLinkPasswords()
    {
        // insert() replaces the whole value under this key, so other sharing capabilities the
        // server may have announced there are gone afterwards.
        _f->server.capabilities().insert(QStringLiteral("files_sharing"),
            QJsonObject{{QStringLiteral("public"), QJsonObject{{QStringLiteral("password"), QJsonObject{{QStringLiteral("enforced"), true}}}}}});
    }

private Q_SLOTS:
    // The spies store signal arguments as QVariant, so the list type must be registered before the
    // first sharesFetched is recorded.
    void initTestCase() { qRegisterMetaType<QList<SharePtr>>(); }

    // Qt Test calls this before each data row as well as before each plain test. Stored shares,
    // faults and recorded requests therefore never carry over from one row to the next.
    void init()
    {
        _f = std::make_unique<FolderFixture>();
        // The user that most shares here are given to, and the one the sharee search has to find.
        _f->server.addUser(QStringLiteral("ann"), QStringLiteral("secret-ann"));
        FileTree *tree = _f->server.tree(alice);
        // Creates the parent too, so /Photos is an item of its own; the deletion test and the last
        // test depend on it.
        tree->makePath(QStringLiteral("Photos/2020"));
        tree->makePath(QStringLiteral("Docs"));
        _f->writeRemote(QStringLiteral("Docs/a.txt"));
    }

    // Frees the server, account and folders before the next init() builds new ones.
    void cleanup() { _f.reset(); }

    // Each row is one share entry, the server version to assume, the property to read and its
    // expected value. An empty version means the account is never told one.
    void testShareJson_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("field");
        // A QVariant lets one column hold text, booleans, numbers and dates. testShareJson() must
        // convert to the same type, which is why it casts permissions to int.
        QTest::addColumn<QVariant>("expected");

        const QJsonValue null(QJsonValue::Null);
        // Takes the entry by value and adds the share type, so a row spells out only the fields it
        // is about. The token object below is reused in this way without being changed.
        const auto link = [](QJsonObject entry) {
            entry.insert(QStringLiteral("share_type"), 3);
            return entry;
        };
        const auto user = [](QJsonObject entry) {
            entry.insert(QStringLiteral("share_type"), 0);
            return entry;
        };
        const QJsonObject token{{QStringLiteral("token"), QStringLiteral("T")}};
        // Types 3 and 0 have classes of their own. The next two rows show that 7 and 12 stay plain
        // Share objects instead of being dropped or rejected.
        QTest::newRow("type 3") << link({}) << QString() << "kind" << QVariant("LinkShare");
        QTest::newRow("type 0") << user({}) << QString() << "kind" << QVariant("UserGroupShare");
        QTest::newRow("type 7") << QJsonObject{{QStringLiteral("share_type"), 7}} << QString() << "kind" << QVariant("Share");
        QTest::newRow("type 12") << QJsonObject{{QStringLiteral("share_type"), 12}} << QString() << "kind" << QVariant("Share");
        // A number and a text with the same digits must lead to the same id, since the id later
        // becomes part of the request path.
        QTest::newRow("numeric id") << QJsonObject{{QStringLiteral("id"), 42}} << QString() << "id" << QVariant("42");
        QTest::newRow("text id") << QJsonObject{{QStringLiteral("id"), QStringLiteral("42")}} << QString() << "id" << QVariant("42");
        // With a token and no "url" the client builds the link itself, and the form depends on the
        // version: 28.0.1 gives index.php/s/T, 7.0.3 gives public.php with a query. An unknown
        // version gets the older form.
        QTest::newRow("token link at 28") << link(token) << "28.0.1" << "link" << QVariant("/sub/index.php/s/T");
        QTest::newRow("token link at 7") << link(token) << "7.0.3" << "link" << QVariant("/sub/public.php?service=files&t=T");
        QTest::newRow("token link, no version") << link(token) << QString() << "link" << QVariant("/sub/public.php?service=files&t=T");
        // A "url" that is present but null is not the same as one that is absent. The link stays
        // empty here, although the token and version would be enough to build one.
        QJsonObject nullUrl = link(token);
        nullUrl.insert(QStringLiteral("url"), null);
        QTest::newRow("null url") << nullUrl << "28.0.1" << "link" << QVariant(QString());
        // For a link, share_with tells of the password: a text counts as set even when empty, and
        // null counts as not set.
        QTest::newRow("link, empty share_with") << link({{QStringLiteral("share_with"), QString()}}) << QString() << "password" << QVariant(true);
        QTest::newRow("link, null share_with") << link({{QStringLiteral("share_with"), null}}) << QString() << "password" << QVariant(false);
        // For a user share the "password" field decides, and here an empty text means no password,
        // unlike share_with on a link.
        QTest::newRow("user, empty password") << user({{QStringLiteral("password"), QString()}}) << QString() << "password" << QVariant(false);
        QTest::newRow("user, password") << user({{QStringLiteral("password"), QStringLiteral("x")}}) << QString() << "password" << QVariant(true);
        // Only 1 turns the flag on. The value 2 in the next row reads as false, so this is not a
        // test for any nonzero number.
        QTest::newRow("hide_download 1") << link({{QStringLiteral("hide_download"), 1}}) << QString() << "hideDownload" << QVariant(true);
        QTest::newRow("hide_download 2") << link({{QStringLiteral("hide_download"), 2}}) << QString() << "hideDownload" << QVariant(false);
        // A text is not converted to a number, so "5" gives no permissions at all instead of read
        // and share bits the entry did not properly state.
        QTest::newRow("permissions as text") << user({{QStringLiteral("permissions"), QStringLiteral("5")}}) << QString() << "permissions" << QVariant(0);
        // The date is read from a full timestamp at midnight. The two rows after it, one without a
        // time and one at ten o'clock, both give an invalid date. User and link rows alternate so
        // that both classes are exercised.
        QTest::newRow("expiration") << user({{QStringLiteral("expiration"), QStringLiteral("2030-12-24 00:00:00")}}) << QString()
                                    << "expiry" << QVariant(QDate(2030, 12, 24));
        QTest::newRow("expiration, date alone") << link({{QStringLiteral("expiration"), QStringLiteral("2030-12-24")}}) << QString()
                                                << "expiry" << QVariant(QDate());
        QTest::newRow("expiration at ten") << user({{QStringLiteral("expiration"), QStringLiteral("2030-12-24 10:00:00")}}) << QString()
                                           << "expiry" << QVariant(QDate());
        // The expected text joins display name, share_with and sharee type with slashes, so one
        // comparison covers all three.
        QTest::newRow("user's sharee") << user({{QStringLiteral("share_with"), QStringLiteral("ann")}, {QStringLiteral("share_with_displayname"), QStringLiteral("Ann")}})
                                       << QString() << "sharee" << QVariant("Ann/ann/0");
    }

    void testShareJson()
    {
        QFETCH(QJsonObject, entry);
        QFETCH(QString, version);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);

        // An account below /sub; its listing is scripted.
        AccountPtr account = makeAccount(_f->server, alice, QStringLiteral("secret"));
        // The path prefix shows that links built by the client keep the server's subdirectory. The
        // scripted listing must carry the same prefix, or the fault would not match the request.
        QUrl url = _f->server.url();
        url.setPath(QStringLiteral("/sub"));
        account->setUrl(url);
        if (!version.isEmpty())
            account->setServerVersion(version);
        // The entry is returned exactly as the row wrote it, so fields that are null or absent
        // reach the parser unchanged.
        _f->server.addFault(scripted("GET", QStringLiteral("/sub") + sharesPath, 100, QJsonArray{entry}));

        const QList<SharePtr> shares = fetch(account, QStringLiteral("/Docs"));
        QCOMPARE(shares.size(), 1);
        const SharePtr share = shares.constFirst();
        // Both casts give null for another class. Rows that read "link" or "hideDownload" must
        // therefore be of type 3, as these branches use linkShare without a check.
        const auto linkShare = share.objectCast<LinkShare>();
        const auto userShare = share.objectCast<UserGroupShare>();
        QVariant actual;
        // The class name comes from the meta-object without its namespace. This names the exact
        // class, where a cast would also accept a subclass.
        if (field == QLatin1String("kind"))
            actual = QString::fromLatin1(share->metaObject()->className()).section(QStringLiteral("::"), -1);
        else if (field == QLatin1String("id"))
            actual = share->getId();
        else if (field == QLatin1String("link"))
            actual = linkShare->getLink().isEmpty() ? QString() : linkShare->getLink().toString().mid(url.toString().size() - 4);
        else if (field == QLatin1String("password"))
            actual = share->isPasswordSet();
        else if (field == QLatin1String("hideDownload"))
            actual = linkShare->getHideDownload();
        else if (field == QLatin1String("permissions"))
            actual = int(share->getPermissions());
        else if (field == QLatin1String("expiry"))
            actual = linkShare ? linkShare->getExpireDate() : userShare->getExpireDate();
        else if (field == QLatin1String("sharee"))
            actual = QStringList{share->getShareWith()->displayName(), share->getShareWith()->shareWith(),
                                 QString::number(share->getShareWith()->type())}.join(QLatin1Char('/'));
        QCOMPARE(actual, expected);
    }

    void testListingKeepsTheOrder()
    {
        // The types are mixed on purpose: a list grouped by class or sorted by number would put 0
        // or 1 first and fail the checks below.
        for (int type : {3, 0, 7, 1})
            store().addShare(alice, QJsonObject{{QStringLiteral("share_type"), type}, {QStringLiteral("path"), QStringLiteral("/Docs")},
                                                {QStringLiteral("share_with"), QStringLiteral("ann")}});
        const QList<SharePtr> shares = fetch(_f->account, QStringLiteral("/Docs"));
        QCOMPARE(shares.size(), 4);
        QVERIFY(shares.at(0).objectCast<LinkShare>());
        QVERIFY(shares.at(1).objectCast<UserGroupShare>());
        // Type 7 has no class of its own but must keep its place in the list. If it were skipped,
        // the group share would move up to this position.
        QVERIFY(!shares.at(2).objectCast<UserGroupShare>() && !shares.at(2).objectCast<LinkShare>());
        QCOMPARE(shares.at(3)->getShareType(), Share::TypeGroup);
        QCOMPARE(shares.at(0)->getShareType(), Share::TypeLink);
        // A link has no sharee, even though its entry was stored with share_with set to ann.
        QVERIFY(!shares.at(0)->getShareWith());
    }

    // Each row names a setter call, the exact form body it must send, the signals expected besides
    // serverStateTaken, and a check on the share afterwards.
    void testSetters_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<Action>("action");
        QTest::addColumn<QByteArray>("body"); // empty: nothing is sent
        QTest::addColumn<QStringList>("signals");
        QTest::addColumn<Check>("check");

        // These casts are unchecked and rely on the row's type: 3 is read as a LinkShare and 0 as
        // a UserGroupShare. A row that pairs the wrong type with a helper would have undefined
        // behaviour.
        const auto link = [](Share *share) { return static_cast<LinkShare *>(share); };
        const auto user = [](Share *share) { return static_cast<UserGroupShare *>(share); };
        QTest::newRow("password") << 3 << Action([](Share *s) { s->setPassword(QStringLiteral("Long-enough-1")); })
                                  << QByteArray("password=Long-enough-1") << QStringList{"passwordSet"}
                                  << Check([](Share *s) { return s->isPasswordSet(); });
        // "short" has 5 characters and testSetters() asks for at least 8, so the server refuses
        // it. The request still goes out, and the share must not claim a password afterwards.
        QTest::newRow("password refused") << 3 << Action([](Share *s) { s->setPassword(QStringLiteral("short")); })
                                          << QByteArray("password=short") << QStringList{"passwordSetError"}
                                          << Check([](Share *s) { return !s->isPasswordSet(); });
        // Read and share together make 17, sent as a decimal number.
        QTest::newRow("permissions") << 0 << Action([](Share *s) { s->setPermissions(SharePermissionRead | SharePermissionShare); })
                                     << QByteArray("permissions=17") << QStringList{"permissionsSet"}
                                     << Check([](Share *s) { return s->getPermissions() == 17; });
        QTest::newRow("name") << 3 << Action([=](Share *s) { link(s)->setName(QStringLiteral("n")); }) << QByteArray("name=n")
                              << QStringList{"nameSet"} << Check([=](Share *s) { return link(s)->getName() == QLatin1String("n"); });
        QTest::newRow("link note") << 3 << Action([=](Share *s) { link(s)->setNote(QStringLiteral("hi")); }) << QByteArray("note=hi")
                                   << QStringList{"noteSet"} << Check([=](Share *s) { return link(s)->getNote() == QLatin1String("hi"); });
        QTest::newRow("label") << 3 << Action([=](Share *s) { link(s)->setLabel(QStringLiteral("L")); }) << QByteArray("label=L")
                               << QStringList{"labelSet"} << Check([=](Share *s) { return link(s)->getLabel() == QLatin1String("L"); });
        // Setting the label it already has still sends the request, but labelSet stays silent
        // because nothing changed. Just serverStateTaken is expected.
        QTest::newRow("unchanged label") << 3 << Action([=](Share *s) { link(s)->setLabel(QStringLiteral("old")); })
                                         << QByteArray("label=old") << QStringList{} << Check([](Share *) { return true; });
        QTest::newRow("hide download") << 3 << Action([=](Share *s) { link(s)->setHideDownload(true); }) << QByteArray("hideDownload=true")
                                       << QStringList{"hideDownloadSet"} << Check([=](Share *s) { return link(s)->getHideDownload(); });
        QTest::newRow("link expiry") << 3 << Action([=](Share *s) { link(s)->setExpireDate(QDate(2031, 3, 5)); })
                                     << QByteArray("expireDate=2031-03-05") << QStringList{"expireDateSet"}
                                     << Check([=](Share *s) { return link(s)->getExpireDate() == QDate(2031, 3, 5); });
        // An invalid date is the way to remove an expiry. It is sent as an empty value and must
        // not be left out of the body.
        QTest::newRow("link expiry cleared") << 3 << Action([=](Share *s) { link(s)->setExpireDate(QDate()); })
                                             << QByteArray("expireDate=") << QStringList{"expireDateSet"}
                                             << Check([=](Share *s) { return !link(s)->getExpireDate().isValid(); });
        QTest::newRow("user note") << 0 << Action([=](Share *s) { user(s)->setNote(QStringLiteral("hi")); }) << QByteArray("note=hi")
                                   << QStringList{"noteSet"} << Check([=](Share *s) { return user(s)->getNote() == QLatin1String("hi"); });
        QTest::newRow("user expiry") << 0 << Action([=](Share *s) { user(s)->setExpireDate(QDate(2031, 3, 5)); })
                                     << QByteArray("expireDate=2031-03-05") << QStringList{"expireDateSet"}
                                     << Check([=](Share *s) { return user(s)->getExpireDate() == QDate(2031, 3, 5); });
        // The share is stored with 2030-01-01, so this asks for the date it already has. A user
        // share then sends nothing and reports expireDateSet at once, while the unchanged label
        // above does send its request.
        QTest::newRow("unchanged user expiry") << 0 << Action([=](Share *s) { user(s)->setExpireDate(QDate(2030, 1, 1)); })
                                               << QByteArray() << QStringList{"expireDateSet"} << Check([](Share *) { return true; });
    }

    void testSetters()
    {
        QFETCH(int, type);
        QFETCH(Action, action);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, signals);
        QFETCH(Check, check);

        // Set before the setter runs: "Long-enough-1" with 13 characters passes, "short" with 5
        // does not.
        store().setMinimumPasswordLength(8);
        // The label "old" and the expiry 2030-01-01 are the starting values that the rows for
        // unchanged values repeat.
        const QString id = store().addShare(alice, QJsonObject{{QStringLiteral("share_type"), type}, {QStringLiteral("path"), QStringLiteral("/Docs")},
            {QStringLiteral("share_with"), QStringLiteral("ann")}, {QStringLiteral("label"), QStringLiteral("old")},
            {QStringLiteral("expiration"), QStringLiteral("2030-01-01 00:00:00")}});
        const SharePtr share = fetchOne(QStringLiteral("/Docs"));
        QVERIFY(share);
        // Drops the listing that fetchOne() sent, so the counts below cover the setter's traffic
        // alone.
        _f->server.clearRequests();
        // Both observers must be in place before the action, as replies and signals from before
        // their creation would not count.
        SharingReplies replies(_f->account);
        SignalLog log(share.data());

        action(share.data());
        if (body.isEmpty()) {
            // Nothing to confirm: reported inside the call.
            QCOMPARE(log.emitted(), signals);
            // One turn of the event loop gives a request that was merely queued the chance to show
            // up before its absence is checked.
            QTest::qWait(0);
            QVERIFY(shareRequests().isEmpty());
            return;
        }
        // A change that needs the server is not reported inside the call. Confirmations come with
        // the reply, so callers may connect right after calling a setter.
        QVERIFY(log.emitted().isEmpty());
        QVERIFY(replies.waitFor(1));
        // A reply that holds the share brings all of it, as the server returned it.
        QStringList expected = signals;
        // A refused password brings no share in the reply, so no state can be taken from it.
        if (!signals.contains(QStringLiteral("passwordSetError")))
            expected.append(QStringLiteral("serverStateTaken"));
        QStringList emitted = log.emitted();
        // The log groups by declaration order and the row lists signals in its own order. Sorting
        // both compares which signals fired and how often, not their sequence.
        std::sort(expected.begin(), expected.end());
        std::sort(emitted.begin(), emitted.end());
        QCOMPARE(emitted, expected);
        QVERIFY(check(share.data()));
        const QVector<HttpRequest> puts = shareRequests("PUT");
        // Counting requests of all methods as well as the PUTs proves that the share is not
        // fetched again: the reply to the PUT is enough.
        QCOMPARE(shareRequests().size(), 1);
        QCOMPARE(puts.size(), 1);
        QCOMPARE(puts.constFirst().path, sharesPath + QLatin1Char('/') + id);
        QCOMPARE(puts.constFirst().body, body);
        if (signals == QStringList{"passwordSetError"})
            QCOMPARE(log.arguments(QStringLiteral("passwordSetError")).at(0).toInt(), 400);
    }

    // The last column holds the expected signal names joined by commas, in the order
    // SignalLog::emitted() lists them. A refused note on a user share reports twice, on a link
    // once.
    void testRefusedChanges_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("failure");
        QTest::newRow("permissions") << 3 << Action([](Share *s) { s->setPermissions(SharePermissionRead); }) << "serverError";
        QTest::newRow("link note") << 3 << Action([](Share *s) { static_cast<LinkShare *>(s)->setNote(QStringLiteral("n")); }) << "serverError";
        QTest::newRow("user note") << 0 << Action([](Share *s) { static_cast<UserGroupShare *>(s)->setNote(QStringLiteral("n")); }) << "serverError,noteSetError";
        QTest::newRow("user expiry") << 0 << Action([](Share *s) { static_cast<UserGroupShare *>(s)->setExpireDate(QDate(2032, 1, 1)); }) << "serverError";
        QTest::newRow("deletion") << 0 << Action([](Share *s) { s->deleteShare(); }) << "serverError";
    }

    void testRefusedChanges()
    {
        QFETCH(int, type);
        QFETCH(Action, action);
        QFETCH(QString, failure);

        const QString id = store().addShare(alice, QJsonObject{{QStringLiteral("share_type"), type}, {QStringLiteral("path"), QStringLiteral("/Docs")},
                                                               {QStringLiteral("share_with"), QStringLiteral("ann")}});
        const SharePtr share = fetchOne(QStringLiteral("/Docs"));
        QVERIFY(share);
        // Added after the share was read and bound to the path of this one share, so it hits the
        // change and not the listing.
        ServerFault fault;
        fault.path = sharesPath + QLatin1Char('/') + id;
        fault.status = 500;
        _f->server.addFault(fault);
        // Kept to show that a refused change leaves the old value in the object instead of the one
        // that was asked for.
        const int permissions = int(share->getPermissions());
        SignalLog log(share.data());
        action(share.data());
        QTRY_COMPARE_WITH_TIMEOUT(log.emitted(), failure.split(QLatin1Char(',')), replyBoundMs);
        // The fault sets no body, so there is no message to pass on: the HTTP status 500 arrives
        // with an empty text.
        if (failure.startsWith(QLatin1String("serverError")))
            QCOMPARE(log.arguments(QStringLiteral("serverError")), (QList<QVariant>{500, QString()}));
        QCOMPARE(int(share->getPermissions()), permissions);
        // Matters most for the deletion row: after the failure the share must still exist on the
        // server.
        QVERIFY(!store().share(alice, id).isEmpty());
    }

    void testDeletionReschedulesTheFoldersHoldingTheItem()
    {
        _f->server.addUser(QStringLiteral("bob"), QStringLiteral("secret-bob"));
        AccountPtr bobAccount = makeAccount(_f->server, QStringLiteral("bob"), QStringLiteral("secret-bob"));
        AccountStatePtr bobState(new AccountState(bobAccount));
        bobState->setState(AccountState::Connected);

        // One sync folder of the test: its remote root, the account it belongs to, and the journal
        // path that should be marked when /Photos/2020 loses its share. A null path means the
        // folder must stay untouched.
        struct Setup
        {
            const char *alias;
            const char *remote;
            AccountState *state;
            const char *marked; // the path the deletion marks, if any
        };
        // The item /Photos/2020 is "Photos/2020" seen from the root and "2020" seen from /Photos.
        // /Photos2 shares the leading text but is no parent, so a plain prefix comparison would
        // wrongly hit a3. b1 has the right path on another account.
        const QVector<Setup> setups{{"a1", "/", _f->state.data(), "Photos/2020"}, {"a2", "/Photos", _f->state.data(), "2020"},
                                    {"a3", "/Photos2", _f->state.data(), nullptr}, {"b1", "/Photos", bobState.data(), nullptr}};
        QHash<QString, Folder *> folders;
        for (const Setup &setup : setups) {
            FolderDefinition definition = _f->definition(QLatin1String(setup.alias), _f->localPath(QLatin1String(setup.alias)));
            QDir().mkpath(definition.localPath);
            definition.targetPath = QLatin1String(setup.remote);
            Folder *folder = _f->manager->addFolder(setup.state, definition);
            QVERIFY(folder);
            folders.insert(QLatin1String(setup.alias), folder);
            // Directory records with a known ETag along every path the deletion may mark.
            for (const char *path : {"Photos", "Photos/2020", "2020"}) {
                SyncJournalFileRecord record;
                record._path = path;
                record._type = FsWalkEnums::ItemTypeDirectory;
                record._etag = "etag";
                record._fileId = "1";
                QVERIFY(folder->journalDb()->setFileRecord(record));
            }
        }
        // Reads the journal afresh on each call, so the result is what is stored at that moment.
        const auto etag = [&](const QString &alias, const char *path) {
            SyncJournalFileRecord record;
            folders.value(alias)->journalDb()->getFileRecord(QString::fromLatin1(path), &record);
            return record._etag;
        };
        // Collects aliases over time, because a folder may leave the queue again before the test
        // looks. Each alias is kept once, although the signal can report the same folder
        // repeatedly.
        QStringList scheduled;
        connect(_f->manager.get(), &FolderMan::scheduleQueueChanged, this, [&] {
            for (Folder *folder : _f->manager->scheduleQueue()) {
                if (!scheduled.contains(folder->alias()))
                    scheduled.append(folder->alias());
            }
        });

        // Lets the two-character password "pw" through, so the password change below succeeds and
        // really tests a confirmed change.
        store().setMinimumPasswordLength(0);
        store().addShare(alice, QJsonObject{{QStringLiteral("share_type"), 3}, {QStringLiteral("path"), QStringLiteral("/Photos/2020")}});
        const SharePtr share = fetchOne(QStringLiteral("/Photos/2020"));
        QVERIFY(share);

        // Permission and password changes reschedule nothing.
        QSignalSpy permissionsSet(share.data(), &Share::permissionsSet);
        QSignalSpy passwordSet(share.data(), &Share::passwordSet);
        share->setPermissions(SharePermissionRead);
        share->setPassword(QStringLiteral("pw"));
        QTRY_VERIFY_WITH_TIMEOUT(permissionsSet.size() == 1 && passwordSet.size() == 1, replyBoundMs);
        // Moves the clock on by the same span that makes folders appear in the queue after the
        // deletion below. Without this step an empty list might merely mean that the delay had not
        // run out.
        _f->clock.advance(SyncEngine::minimumFileAgeForUpload);
        QVERIFY(scheduled.isEmpty());
        QCOMPARE(etag(QStringLiteral("a1"), "Photos"), QByteArray("etag"));

        // The ETags are read inside the slot, so this records the state at the moment of the
        // signal. It proves that the journals are marked before shareDeleted is reported, and not
        // some time later.
        QStringList markedWhenReported;
        connect(share.data(), &Share::shareDeleted, this, [&] {
            for (const Setup &setup : setups) {
                // Folders with a null path are skipped here; their ETags are checked separately
                // afterwards.
                if (setup.marked && etag(QLatin1String(setup.alias), setup.marked) == "_invalid_")
                    markedWhenReported.append(QLatin1String(setup.alias));
            }
        });
        QSignalSpy deleted(share.data(), &Share::shareDeleted);
        share->deleteShare();
        QVERIFY(deleted.wait(replyBoundMs));
        QCOMPARE(markedWhenReported, (QStringList{QStringLiteral("a1"), QStringLiteral("a2")}));
        // The parent directory is marked as well as the item, so that a later discovery does not
        // stop at an unchanged ETag above it.
        QCOMPARE(etag(QStringLiteral("a1"), "Photos"), QByteArray("_invalid_"));
        // a3 and b1 have a record named "2020" too, and it must keep its ETag.
        QCOMPARE(etag(QStringLiteral("a3"), "2020"), QByteArray("etag"));
        QCOMPARE(etag(QStringLiteral("b1"), "2020"), QByteArray("etag"));
        _f->clock.advance(SyncEngine::minimumFileAgeForUpload);
        QCOMPARE(scheduled, (QStringList{QStringLiteral("a1"), QStringLiteral("a2")}));
        QVERIFY(store().shares(alice).isEmpty());
        // The folders hold a plain pointer to bobState, and the queue slot refers to the local
        // list. The manager must go before these locals do, which cleanup() would be too late for.
        _f->manager.reset();
    }

    // Separates answers that count as "no shares" from real errors. A missing item and data of the
    // wrong kind give an empty list, while a 403 and a lost connection give serverError.
    void testListingOutcomes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("scriptedCode"); // 0: the store answers
        QTest::addColumn<QJsonValue>("scriptedData");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<int>("errorCode"); // -1: sharesFetched([])

        QTest::newRow("missing item (404)") << "/nowhere" << 0 << QJsonValue() << false << -1;
        QTest::newRow("403") << "/Docs" << 403 << QJsonValue(QJsonArray()) << false << 403;
        QTest::newRow("data is text") << "/Docs" << 100 << QJsonValue(QStringLiteral("shares")) << false << -1;
        QTest::newRow("dropped connection") << "/Docs" << 0 << QJsonValue() << true << 0;
    }

    void testListingOutcomes()
    {
        QFETCH(QString, path);
        QFETCH(int, scriptedCode);
        QFETCH(QJsonValue, scriptedData);
        QFETCH(bool, drop);
        QFETCH(int, errorCode);

        // With a share stored on /Docs, the empty list of the text row cannot come from the store;
        // it must come from how the reply was read.
        store().addShare(alice, QJsonObject{{QStringLiteral("share_type"), 3}, {QStringLiteral("path"), QStringLiteral("/Docs")}});
        if (scriptedCode)
            _f->server.addFault(scripted("GET", sharesPath, scriptedCode, scriptedData));
        if (drop) {
            ServerFault fault;
            fault.path = sharesPath;
            fault.delivery.mode = ReplyDelivery::Mode::Drop;
            _f->server.addFault(fault);
        }
        ShareManager manager(_f->account);
        // The log covers all of the manager's signals, so an outcome reported both as an error and
        // as an empty list would give two entries and fail.
        SignalLog log(&manager);
        manager.fetchShares(path);
        QTRY_COMPARE_WITH_TIMEOUT(log.emitted().size(), 1, replyBoundMs);
        if (errorCode < 0) {
            QCOMPARE(log.emitted(), QStringList{QStringLiteral("sharesFetched")});
            QVERIFY(log.arguments(QStringLiteral("sharesFetched")).at(0).value<QList<SharePtr>>().isEmpty());
            return;
        }
        QCOMPARE(log.emitted(), QStringList{QStringLiteral("serverError")});
        QCOMPARE(log.arguments(QStringLiteral("serverError")).at(0).toInt(), errorCode);
        // A dropped connection has code 0 and no message, while the 403 passes on the envelope's
        // text. The message must be empty in exactly the drop row.
        QCOMPARE(log.arguments(QStringLiteral("serverError")).at(1).toString().isEmpty(), drop);
    }

    // One share read again: of its kind, gone only when the server's envelope says 404, and
    // neither from a page that is no answer of the share API.
    void testReadingOneShare_data()
    {
        QTest::addColumn<int>("httpStatus"); // 0: the store answers
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("listed") << 0 << false << "shareFetched";
        QTest::newRow("deleted") << 0 << true << "shareGone";
        QTest::newRow("404 page") << 404 << false << "serverError";
        QTest::newRow("200 page") << 200 << false << "serverError";
    }

    void testReadingOneShare()
    {
        QFETCH(int, httpStatus);
        QFETCH(bool, deleted);
        QFETCH(QString, outcome);
        const QString id = store().addShare(alice, QJsonObject{{QStringLiteral("share_type"), 0}, {QStringLiteral("path"), QStringLiteral("/Docs")},
                                                               {QStringLiteral("share_with"), QStringLiteral("ann")}, {QStringLiteral("note"), QStringLiteral("hi")}});
        // The share is deleted through the API, so the later read gets the server's own answer for
        // an id that once existed.
        if (deleted) {
            const SharePtr share = fetchOne(QStringLiteral("/Docs"));
            QVERIFY(share);
            QSignalSpy gone(share.data(), &Share::shareDeleted);
            share->deleteShare();
            QVERIFY(gone.wait(replyBoundMs));
        }
        // The body has no envelope, so neither the 404 nor the 200 may be taken as word about the
        // share itself.
        if (httpStatus)
            _f->server.addFault(ServerFault::on("GET", sharesPath + QLatin1Char('/') + id).answer(httpStatus, "<html>Not here</html>"));
        ShareManager manager(_f->account);
        SignalLog log(&manager);
        manager.fetchShare(id);
        QTRY_COMPARE_WITH_TIMEOUT(log.emitted(), QStringList{outcome}, replyBoundMs);
        if (outcome == QLatin1String("shareFetched")) {
            // The cast shows that reading a single share also builds the class for its type, 0
            // here, and not a plain Share.
            const auto share = log.arguments(outcome).at(0).value<SharePtr>().objectCast<UserGroupShare>();
            QVERIFY(share);
            QCOMPARE(share->getNote(), QStringLiteral("hi"));
        } else if (outcome == QLatin1String("shareGone")) {
            QCOMPARE(log.arguments(outcome).at(0).toString(), id);
        }
    }

    // Goes through the same creation first without and then with a password, and then creates a
    // file drop link with the same manager.
    void testLinkCreation()
    {
        enforceLinkPasswords();
        ShareManager manager(_f->account);
        SignalLog log(&manager);
        // The missing password has a signal of its own, which carries the server's message so that
        // a caller can ask for one. serverError must not fire too, since the log is compared as a
        // whole.
        manager.createLinkShare(QStringLiteral("/Docs"), QStringLiteral("mine"), QString());
        QTRY_COMPARE_WITH_TIMEOUT(log.emitted(), QStringList{QStringLiteral("linkShareRequiresPassword")}, replyBoundMs);
        QCOMPARE(log.arguments(QStringLiteral("linkShareRequiresPassword")).at(0).toString(),
                 QStringLiteral("Passwords are enforced for link and mail shares"));
        QVERIFY(store().shares(alice).isEmpty());

        QSignalSpy created(&manager, &ShareManager::linkShareCreated);
        manager.createLinkShare(QStringLiteral("/Docs"), QStringLiteral("mine"), QStringLiteral("Link-pw-1"));
        QVERIFY(created.wait(replyBoundMs));
        const auto link = created.constFirst().constFirst().value<QSharedPointer<LinkShare>>();
        const QJsonObject stored = store().share(alice, link->getId());
        // The link must be the address the server returned, not one built from the token.
        QCOMPARE(link->getLink().toString(), stored.value(QStringLiteral("url")).toString());
        QCOMPARE(link->getName(), QStringLiteral("mine"));
        QVERIFY(link->isPasswordSet());
        QCOMPARE(store().sharePassword(alice, link->getId()), QStringLiteral("Link-pw-1"));

        // A file drop is a link that allows creation alone. The 4 is checked in the form that was
        // sent and again in the share that came back.
        manager.createSecureFileDropShare(QStringLiteral("/Docs"), QString(), QStringLiteral("Link-pw-2"));
        QVERIFY(created.wait(replyBoundMs));
        QCOMPARE(SharingApi::decodeForm(shareRequests("POST").constLast().body).value(QStringLiteral("permissions")), QStringLiteral("4"));
        // The spy still holds the first link, so the new one is the last entry.
        QCOMPARE(created.constLast().constFirst().value<QSharedPointer<LinkShare>>()->getPermissions(), SharePermissionCreate);
    }

    void testCreationReplyWithoutShare_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("link") << true;
        QTest::newRow("share") << false;
    }

    void testCreationReplyWithoutShare()
    {
        QFETCH(bool, link);
        // The envelope reports success with code 200 but holds no share. Only POST is scripted,
        // because createShare() lists with a GET first and that stage has to succeed.
        _f->server.addFault(scripted("POST", sharesPath, 200, QJsonArray()));
        ShareManager manager(_f->account);
        SignalLog log(&manager);
        if (link)
            manager.createLinkShare(QStringLiteral("/Docs"), QString(), QString());
        else
            manager.createShare(QStringLiteral("/Docs"), Share::TypeUser, QStringLiteral("ann"), SharePermissionDefault);
        QTRY_COMPARE_WITH_TIMEOUT(log.emitted(), QStringList{QStringLiteral("serverError")}, replyBoundMs);
        // The code is the envelope's 200, even though this is an error; the text is the client's
        // own. Callers cannot tell success from the number.
        QCOMPARE(log.arguments(QStringLiteral("serverError")),
                 (QList<QVariant>{200, QStringLiteral("The server did not return the new share.")}));
    }

    // Creating a user share takes two requests: a listing of what is shared with the account, then
    // the creation itself.
    void testShareCreation()
    {
        ShareManager manager(_f->account);
        QSignalSpy created(&manager, &ShareManager::shareCreated);
        manager.createShare(QStringLiteral("/Docs"), Share::TypeUser, QStringLiteral("ann"), SharePermissionRead);
        QVERIFY(created.wait(replyBoundMs));
        const QVector<HttpRequest> requests = shareRequests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).method, QByteArray("GET"));
        QVERIFY(requests.at(0).target.contains("shared_with_me=true"));
        QCOMPARE(requests.at(1).method, QByteArray("POST"));
        const SharePtr share = created.constFirst().constFirst().value<SharePtr>();
        // shareCreated hands over a plain Share, even for a user share. Code that needs the note
        // or expiry setters has to read the share again with fetchShares() or fetchShare().
        QVERIFY(!share.objectCast<UserGroupShare>());
        QCOMPARE(share->getShareWith()->shareWith(), QStringLiteral("ann"));
        QCOMPARE(store().shares(alice).size(), 1);
    }

    void testShareCreationStopsAfterTheFirstStage()
    {
        // The first stage fails with 997 in the envelope. The error must end the whole creation,
        // so no POST follows.
        _f->server.addFault(scripted("GET", sharesPath, 997, QJsonArray()));
        auto manager = std::make_unique<ShareManager>(_f->account);
        SignalLog log(manager.get());
        manager->createShare(QStringLiteral("/Docs"), Share::TypeUser, QStringLiteral("ann"), SharePermissionDefault);
        QTRY_COMPARE_WITH_TIMEOUT(log.emitted(), QStringList{QStringLiteral("serverError")}, replyBoundMs);
        QCOMPARE(log.arguments(QStringLiteral("serverError")).at(0).toInt(), 997);
        QVERIFY(shareRequests("POST").isEmpty());

        // A manager gone before the listing answers sends no creation.
        _f->server.clearFaults();
        ServerFault late;
        late.path = sharesPath;
        // The delay keeps the reply pending while the manager is destroyed, which makes the order
        // of events certain.
        late.delivery.delayMs = 50;
        _f->server.addFault(late);
        // Watches replies through the account, so the test can wait for the listing after the
        // manager is gone.
        SharingReplies replies(_f->account);
        manager->createShare(QStringLiteral("/Docs"), Share::TypeUser, QStringLiteral("ann"), SharePermissionDefault);
        manager.reset();
        QVERIFY(replies.waitFor(1));
        // Gives anything triggered by the reply one turn of the event loop before the absence of a
        // POST is checked.
        QTest::qWait(0);
        QVERIFY(shareRequests("POST").isEmpty());
    }

    void testInvalidShareIdSendsNothing()
    {
        // As a path segment ".." would lead out of the shares path, so a request for this share
        // could address something else.
        store().addShare(alice, QJsonObject{{QStringLiteral("id"), QStringLiteral("..")}, {QStringLiteral("share_type"), 0},
                                            {QStringLiteral("path"), QStringLiteral("/Docs")}, {QStringLiteral("share_with"), QStringLiteral("ann")}});
        const SharePtr share = fetchOne(QStringLiteral("/Docs"));
        QVERIFY(share);
        _f->server.clearRequests();
        QSignalSpy error(share.data(), &Share::serverError);
        share->setPermissions(SharePermissionRead);
        // wait() needs an emission after it starts, so the refusal arrives from the event loop and
        // not inside setPermissions(). Callers thus see it the same way as a server error.
        QVERIFY(error.wait(replyBoundMs));
        // Code 0 marks an error that did not come from an HTTP reply; the text names the reason.
        QCOMPARE(error.constFirst(), (QList<QVariant>{0, QStringLiteral("Invalid share id")}));
        QVERIFY(shareRequests().isEmpty());
    }

    // Runs the steps in sequence with one manager, each using the result of the one before, and
    // compares the store with the client's view along the way.
    void testRoadFromSearchToDeletedLink()
    {
        const ShareePtr ann = searchForAnn(*_f);
        QVERIFY(ann);

        ShareManager manager(_f->account);
        QSignalSpy created(&manager, &ShareManager::shareCreated);
        // The sharee's type goes into the creation as a share type by a plain cast, so the numbers
        // of the two enums have to agree.
        manager.createShare(QStringLiteral("/Photos"), Share::ShareType(ann->type()), ann->shareWith(), SharePermissionDefault);
        QVERIFY(created.wait(replyBoundMs));
        QCOMPARE(store().shares(alice).constFirst().value(QStringLiteral("share_with")).toString(), QStringLiteral("ann"));

        // Turned on after the user share was created, so the enforcement concerns the link alone.
        enforceLinkPasswords();
        QSignalSpy linkCreated(&manager, &ShareManager::linkShareCreated);
        manager.createLinkShare(QStringLiteral("/Photos"), QString(), QStringLiteral("Road-pw-1"));
        QVERIFY(linkCreated.wait(replyBoundMs));
        const auto link = linkCreated.constFirst().constFirst().value<QSharedPointer<LinkShare>>();
        QCOMPARE(store().sharePassword(alice, link->getId()), QStringLiteral("Road-pw-1"));

        QSignalSpy expirySet(link.data(), &LinkShare::expireDateSet);
        link->setExpireDate(QDate(2031, 3, 5));
        QVERIFY(expirySet.wait(replyBoundMs));
        // The date goes out alone, but the server keeps it as midnight of that day. The client
        // reads it back as the same date.
        QCOMPARE(store().share(alice, link->getId()).value(QStringLiteral("expiration")).toString(), QStringLiteral("2031-03-05 00:00:00"));
        QCOMPARE(link->getExpireDate(), QDate(2031, 3, 5));

        QSignalSpy permissionsSet(link.data(), &Share::permissionsSet);
        // The four permissions add up to 15. Share is left out; with it the value would be 31.
        link->setPermissions(SharePermissionRead | SharePermissionCreate | SharePermissionUpdate | SharePermissionDelete);
        QVERIFY(permissionsSet.wait(replyBoundMs));
        QCOMPARE(store().share(alice, link->getId()).value(QStringLiteral("permissions")).toInt(), 15);

        QSignalSpy deleted(link.data(), &Share::shareDeleted);
        link->deleteShare();
        QVERIFY(deleted.wait(replyBoundMs));
        QVERIFY(store().share(alice, link->getId()).isEmpty());
        // The share for ann on the same folder must survive the deletion of the link.
        QCOMPARE(store().shares(alice).size(), 1);
    }
};

int main(int argc, char *argv[])
{
    // The application object has to exist before the tests run, since the spies' waits and the
    // network replies depend on its event loop.
    QApplication app(argc, argv);
    TestShareManager test;
    // qExec() returns a nonzero value when tests fail, and this becomes the exit code a test
    // runner sees.
    return QTest::qExec(&test, argc, argv);
}

#include "testsharemanager.moc"
