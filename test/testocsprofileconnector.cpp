// SPDX-License-Identifier: GPL-2.0-or-later
#include "netfixture.h"
#include "ocsprofileconnector.h"

#include <QPixmapCache>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// The drawing is 10 by 10, so the 16 by 16 icon size checked further down cannot come from the
// file and must be the size the connector renders at.
const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect width=\"10\" height=\"10\" fill=\"red\"/></svg>";
const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a");

// Builds one complete hovercard action as it stands in the server's JSON. Entries that lack a
// member have to be written out by hand, as hovercardWithIcons() does.
QJsonObject action(const QString &title, const QString &icon, const QString &link)
{
    return QJsonObject{{QStringLiteral("title"), title}, {QStringLiteral("icon"), icon}, {QStringLiteral("hyperlink"), link}};
}
} // namespace

// Runs OcsProfileConnector against two local servers, one that holds the account and one that
// plays a foreign host, and reads their request lists to see where the login went. init() gives
// each test an empty pixmap cache, empty request lists and a new account. The icon files are
// registered once in initTestCase() and have to survive init().
class TestOcsProfileConnector : public QObject
{
    Q_OBJECT

    TestServer _server;
    // No account is made for this server, so an Authorization header arriving here would be the
    // login of the other server's account.
    TestServer _foreign;
    AccountPtr _account;

    QString iconUrl(const TestServer &server, const QString &name) const { return server.url().toString() + QStringLiteral("/icons/") + name; }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startServer(_server));
        QVERIFY(_foreign.start());
        // Both servers offer the same paths, so a test chooses between own and foreign host just
        // by the server it hands to iconUrl().
        for (TestServer *server : {&_server, &_foreign}) {
            server->addStaticFile(QStringLiteral("/icons/a.svg"), svg, "image/svg+xml");
            server->addStaticFile(QStringLiteral("/icons/b.png"), png, "image/png");
        }
    }

    void init()
    {
        // QPixmapCache is shared by the whole process. An icon left from an earlier test could
        // otherwise appear before it was loaded.
        QPixmapCache::clear();
        _server.clearRequests();
        _foreign.clearRequests();
        _account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
        // 23.0.0 is new enough for hovercards while 22.2.9 is refused in oldServerGetsNoRequest(),
        // so the two values enclose the version limit.
        _account->setServerVersion(QStringLiteral("23.0.0"));
    }

    void oldServerGetsNoRequest()
    {
        _account->setServerVersion(QStringLiteral("22.2.9"));
        OcsProfileConnector connector(_account);
        QSignalSpy error(&connector, &OcsProfileConnector::error);
        connector.fetchHovercard(QStringLiteral("bob"));
        // Compared without waiting: the error has to be emitted inside fetchHovercard(), before
        // the event loop runs again.
        QCOMPARE(error.count(), 1);
        QVERIFY(_server.requests().isEmpty());
    }

    void hovercardWithIcons()
    {
        // Four entries give three actions. The number 7 is not an object and is dropped, so the
        // untitled entry moves up to index 1 and Mail to index 2.
        _server.setHovercardActions(QStringLiteral("bob"),
            QJsonArray{action(QStringLiteral("Profile"), iconUrl(_server, QStringLiteral("a.svg")), QStringLiteral("https://x.example/u/bob")),
                       7,
                       QJsonObject{{QStringLiteral("icon"), iconUrl(_server, QStringLiteral("b.png"))},
                                   {QStringLiteral("hyperlink"), QStringLiteral("javascript:alert(1)")}},
                       action(QStringLiteral("Mail"), iconUrl(_foreign, QStringLiteral("a.svg")), QStringLiteral("mailto:bob@x.example"))});
        OcsProfileConnector connector(_account);
        QSignalSpy fetched(&connector, &OcsProfileConnector::hovercardFetched);
        QSignalSpy iconLoaded(&connector, &OcsProfileConnector::iconLoaded);

        connector.fetchHovercard(QStringLiteral("bob"));
        QTRY_COMPARE(fetched.count(), 1);
        const auto &actions = connector.hovercard()._actions;
        QCOMPARE(actions.size(), std::size_t(3));
        QCOMPARE(actions[0]._title, QStringLiteral("Profile"));
        QCOMPARE(actions[1]._title, QStringLiteral("No title"));
        // Only web and mail links survive.
        QCOMPARE(actions[1]._link, QUrl(QStringLiteral("no-link")));
        QCOMPARE(actions[2]._link, QUrl(QStringLiteral("mailto:bob@x.example")));

        // Two of the three icons count as loaded, the SVG from the own server and the one from the
        // foreign server. The PNG entry adds no signal.
        QTRY_COMPARE(iconLoaded.count(), 2);
        QCOMPARE(connector.hovercard()._actions[0]._icon.size(), QSize(16, 16));
        // PNG data is never shown.
        QVERIFY(connector.hovercard()._actions[1]._icon.isNull());
        // The foreign icon went out without the account's login.
        QTRY_COMPARE(_foreign.requests("GET").size(), 1);
        QVERIFY(!_foreign.requests("GET").first().hasHeader("Authorization"));

        // A second fetch takes the icons from the cache at once, then loads them again.
        OcsProfileConnector second(_account);
        // Set while hovercardFetched is being emitted. Looking at the icon after the wait below
        // would prove nothing, because by then it has also come over the network.
        bool cachedAtFetch = false;
        connect(&second, &OcsProfileConnector::hovercardFetched, this,
                [&] { cachedAtFetch = !second.hovercard()._actions[0]._icon.isNull(); });
        QSignalSpy secondIcons(&second, &OcsProfileConnector::iconLoaded);
        second.fetchHovercard(QStringLiteral("bob"));
        QTRY_COMPARE(secondIcons.count(), 2);
        QVERIFY(cachedAtFetch);
    }

    void svgIconWithADeclarationAndDoctypeIsShown()
    {
        // The declaration and doctype push the svg element away from the start of the data, so a
        // check for SVG that looks just at the first bytes would reject this icon.
        _server.addStaticFile(QStringLiteral("/icons/declared.svg"),
                              "<?xml version=\"1.0\"?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
                              "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n" + svg,
                              "image/svg+xml");
        _server.setHovercardActions(QStringLiteral("dave"),
            QJsonArray{action(QStringLiteral("Profile"), iconUrl(_server, QStringLiteral("declared.svg")), QStringLiteral("https://x.example/u/dave"))});
        OcsProfileConnector connector(_account);
        QSignalSpy iconLoaded(&connector, &OcsProfileConnector::iconLoaded);
        connector.fetchHovercard(QStringLiteral("dave"));
        QTRY_COMPARE(iconLoaded.count(), 1);
        QCOMPARE(connector.hovercard()._actions[0]._icon.size(), QSize(16, 16));
    }

    void redirectedIconCarriesNoLogin()
    {
        // The icon address itself points to the account's server and looks harmless; the change of
        // host happens in the 302 answer.
        _server.addRedirect("GET", QStringLiteral("/icons/moved.svg"), 302, iconUrl(_foreign, QStringLiteral("a.svg")).toUtf8());
        _server.setHovercardActions(QStringLiteral("carol"),
            QJsonArray{action(QStringLiteral("Profile"), iconUrl(_server, QStringLiteral("moved.svg")), QStringLiteral("https://x.example/u/carol"))});
        OcsProfileConnector connector(_account);
        QSignalSpy iconLoaded(&connector, &OcsProfileConnector::iconLoaded);

        connector.fetchHovercard(QStringLiteral("carol"));
        QTRY_COMPARE(iconLoaded.count(), 1);
        // The first hop must carry the login and the second must not, so the header has to be
        // dropped at the redirect rather than left out from the start.
        QVERIFY(_server.requests("GET", QStringLiteral("/icons/moved.svg")).first().hasHeader("Authorization"));
        QCOMPARE(_foreign.requests("GET").size(), 1);
        QVERIFY(!_foreign.requests("GET").first().hasHeader("Authorization"));
    }
};

// Icons are QPixmaps, which need a GUI application object, so the guiless variant of this macro
// would not do.
QTEST_MAIN(TestOcsProfileConnector)
#include "testocsprofileconnector.moc"
