// SPDX-License-Identifier: GPL-2.0-or-later
// The profile popup against the in-process test server's hovercards: entries, icons as they
// arrive, what a chosen entry opens, and hostile replies.
#include "logcapture.h"
#include "netfixture.h"
#include "profilepagemenu.h"
#include "protocolconstants.h"
#include "screenshot.h"
#include "urlrecorder.h"

#include <QApplication>
#include <QMenu>
#include <QPixmapCache>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace SKV::Test;

namespace {
// Shows the profile popup for one user and compares its actions with the hovercard that the test
// server was told to send. The server runs for the whole class, while init() clears its requests
// and faults and makes a new account before each case. A case sets the card first and then builds
// the page, which asks for the card without a further call. Entries arrive before their icons, so
// the cases wait for each of them separately.
const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect width=\"10\" height=\"10\" fill=\"red\"/></svg>";
const QString bob = QStringLiteral("bob");

// An empty title leaves the key out.
QJsonObject action(const QString &title, const QString &icon, const QString &link)
{
    QJsonObject object{{QStringLiteral("icon"), icon}, {QStringLiteral("hyperlink"), link}};
    // A missing key is what makes the menu show "No title" in entriesAndIcons().
    if (!title.isEmpty())
        object.insert(QStringLiteral("title"), title);
    return object;
}
} // namespace

namespace SKV {

class TestProfilePageMenu : public QObject
{
    Q_OBJECT

    TestServer _server;
    // Replaced in init(), so a server version set by one case does not reach the next.
    AccountPtr _account;

    QString icon(const QString &name) const { return _server.url().toString() + QStringLiteral("/icons/") + name; }
    static QMenu &menu(ProfilePageMenu &page) { return page._menu; }

    static QStringList titles(ProfilePageMenu &page)
    {
        QStringList result;
        for (const QAction *action : menu(page).actions())
            result.append(action->text());
        return result;
    }

    // Waits until the card has arrived and every action's icon has been asked for.
    bool waitForCard(ProfilePageMenu &page, int entries)
    {
        // Looks only at the number of entries, so a newer card is noticed only if its count
        // differs from the old one. Gives false after 5 seconds.
        return QTest::qWaitFor([&] { return menu(page).actions().size() == entries; }, 5000);
    }

    // One web link with a title, one without a title whose icon is not on the server, and one mail
    // link. The cases rely on this order.
    void setThreeActions()
    {
        _server.setHovercardActions(bob,
            QJsonArray{action(QStringLiteral("View profile"), icon(QStringLiteral("a.svg")), QStringLiteral("https://x.example/u/bob")),
                       action(QString(), icon(QStringLiteral("missing.svg")), QStringLiteral("https://x.example/talk")),
                       action(QStringLiteral("Mail"), icon(QStringLiteral("c.svg")), QStringLiteral("mailto:bob@x.example"))});
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startServer(_server));
        _server.addStaticFile(QStringLiteral("/icons/a.svg"), svg, "image/svg+xml");
        _server.addStaticFile(QStringLiteral("/icons/c.svg"), svg, "image/svg+xml");
        // Name and content type say SVG but the bytes do not, so the download succeeds and the
        // failure comes when the icon is loaded.
        _server.addStaticFile(QStringLiteral("/icons/png.svg"), QByteArray::fromHex("89504e470d0a1a0a"), "image/svg+xml");
    }

    void init()
    {
        // This cache is shared by the whole process; pixmaps from an earlier case could stand in
        // for icons that this one expects to load.
        QPixmapCache::clear();
        _server.clearRequests();
        _server.clearFaults();
        _account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
        // New enough for hovercards; oldServerAsksNothing() goes down to 22.2.9, where no request
        // may be sent.
        _account->setServerVersion(QStringLiteral("23.0.0"));
    }

    void entriesAndIcons()
    {
        setThreeActions();
        ProfilePageMenu page(_account, bob);
        QVERIFY(waitForCard(page, 3));
        QCOMPARE(titles(page), QStringList({"View profile", "No title", "Mail"}));
        const QList<QAction *> actions = menu(page).actions();
        // Only entries 0 and 2 have an icon file on the server. Waiting for both gives the missing
        // one time to fail as well.
        QTRY_VERIFY(!actions[0]->icon().isNull() && !actions[2]->icon().isNull());
        QVERIFY(actions[1]->icon().isNull());

        // A notice for an index without an entry changes nothing.
        page.onIconLoaded(7);
        QCOMPARE(menu(page).actions().size(), 3);

        // A newer card replaces the entries.
        _server.setHovercardActions(bob, QJsonArray{action(QStringLiteral("Only"), QString(), QStringLiteral("https://x.example/only"))});
        // The same page fetches again; going from 3 entries to 1 is a change waitForCard() can
        // see.
        page._profileConnector.fetchHovercard(bob);
        QVERIFY(waitForCard(page, 1));
        QCOMPARE(titles(page), QStringList({"Only"}));
    }

    void chosenEntryOpensWebLinksOnly()
    {
        setThreeActions();
        ProfilePageMenu page(_account, bob);
        QVERIFY(waitForCard(page, 3));
        UrlRecorder recorder;
        for (QAction *action : menu(page).actions())
            action->trigger();
        // The mail entry was triggered too but must leave no trace here.
        QCOMPARE(recorder.opened, QList<QUrl>({QUrl(QStringLiteral("https://x.example/u/bob")), QUrl(QStringLiteral("https://x.example/talk"))}));
    }

    void oldServerAsksNothing()
    {
        setThreeActions();
        _account->setServerVersion(QStringLiteral("22.2.9"));
        ProfilePageMenu page(_account, bob);
        // Lets pending events run once, so a request that was merely queued gets its chance to go
        // out.
        QTest::qWait(0);
        QVERIFY(_server.requests("GET", QLatin1String(Protocol::hovercardPath) + bob).isEmpty());
        QVERIFY(menu(page).actions().isEmpty());
    }

    void hostileReplies()
    {
        // "actions" that is not an array: no entries.
        const QString path = QLatin1String(Protocol::hovercardPath) + bob;
        // Limited to one hit, so that the second page below gets the normal card again.
        _server.addFault(ServerFault::on("GET", path)
                             .answer(200, R"({"ocs":{"meta":{"statuscode":200},"data":{"userId":"bob","actions":"x"}}})")
                             .header("Content-Type", "application/json")
                             .hits(1));
        {
            ProfilePageMenu page(_account, bob);
            // An empty menu looks the same before and after the reply, so the signal is what tells
            // that the card was handled. No event loop runs between the constructor and this spy,
            // so the reply cannot slip past it.
            QSignalSpy fetched(&page._profileConnector, &OcsProfileConnector::hovercardFetched);
            QVERIFY(fetched.wait(5000));
            QVERIFY(menu(page).actions().isEmpty());
        }

        // A script link is never opened; an icon that is no SVG stays away.
        LogCapture log;
        _server.setHovercardActions(bob, QJsonArray{action(QStringLiteral("Script"), icon(QStringLiteral("png.svg")), QStringLiteral("javascript:alert(1)"))});
        ProfilePageMenu page(_account, bob);
        QVERIFY(waitForCard(page, 1));
        UrlRecorder recorder;
        menu(page).actions().first()->trigger();
        QVERIFY(recorder.opened.isEmpty());
        // The message proves that the icon arrived and was refused; without this wait the null
        // icon below could just mean that it is still on its way.
        QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Could not load Svg icon from data")), 1, 5000);
        QVERIFY(menu(page).actions().first()->icon().isNull());
    }

    void screenshot()
    {
        setThreeActions();
        ProfilePageMenu page(_account, bob);
        QVERIFY(waitForCard(page, 3));
        QTRY_VERIFY(!menu(page).actions()[2]->icon().isNull());
        bool saved = false;
        QStringList shownTitles;
        // exec() blocks in its own event loop, so the shot must be queued beforehand and runs
        // while the popup is open.
        QTimer::singleShot(0, this, [&] {
            QWidget *popup = QApplication::activePopupWidget();
            if (popup) {
                for (const QAction *action : popup->actions())
                    shownTitles.append(action->text());
                saved = saveScreenshot(popup->grab().toImage(), QStringLiteral("profile-page-menu"));
                // Closing the popup lets exec() return.
                popup->close();
            }
        });
        page.exec(QPoint(40, 40));
        // Also fails if no popup was active, since the flag then stays false.
        QVERIFY(saved);
        QCOMPARE(shownTitles, QStringList({"View profile", "No title", "Mail"}));
    }
};

} // namespace SKV

// Menus and pixmaps need a full QApplication, so the variant without GUI will not do.
QTEST_MAIN(SKV::TestProfilePageMenu)
#include "testprofilepagemenu.moc"
