// SPDX-License-Identifier: GPL-2.0-or-later
// The tray object: window and notification placement, the context menu, the QML engine set-up
// and the windows built from it, and what QML may open.
#include "utility.h"
#include "accountmanager.h"
#include "desktopsession.h"
#include "folder.h"
#include "folderman.h"
#include "logcapture.h"
#include "pngdata.h"
#include "qmlwarningguard.h"
#include "screenshot.h"
#include "skarvelgui.h"
#include "systray.h"
#include "testserver.h"
#include "theme.h"
#include "trayqml.h"
#include "urlrecorder.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QNetworkRequest>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// QRect::right() and bottom() give 1919 and 1079 here, one less than the size, so the expected
// points below are counted from those values.
const QRect screen1080(0, 0, 1920, 1080);

// Texts come in menu order. A visible separator would add an empty string, so the exact lists
// compared below also prove that there is none.
QStringList visibleEntries(QMenu *menu)
{
    QStringList texts;
    // actions() returns hidden entries too, so an index into the menu and an index into this list
    // can mean different entries.
    for (QAction *action : menu->actions()) {
        if (action->isVisible())
            texts.append(action->text());
    }
    return texts;
}

// Folders of one managed account on a folder manager that never starts a run.
struct TrayFolders
{
    // Declared before the manager and so destroyed after it: the folders' directories outlive the
    // manager that works on them.
    QTemporaryDir dir;
    std::unique_ptr<FolderMan> manager = std::make_unique<FolderMan>();
    // Not owned through this pointer. The account manager hands it out, and the destructor gives
    // it back for deletion.
    AccountState *state = nullptr;

    TrayFolders()
    {
        // Comes before any add(), so that a new folder finds syncing already switched off.
        manager->setSyncEnabled(false);
        AccountPtr account = AccountManager::createAccount();
        account->setUrl(QUrl(QStringLiteral("https://f.example")));
        account->setDavUser(QStringLiteral("frank"));
        state = AccountManager::instance()->addAccount(account);
        Systray::instance()->hideWindow(); // a new account shows it
    }
    // The body runs before the members are destroyed, so the account goes while the folder manager
    // still exists. The account manager is shared by all tests, and a leftover account would
    // change what later ones see.
    ~TrayFolders() { AccountManager::instance()->deleteAccount(state); }

    // The temporary directory starts out empty, so the folder's own directory is made first. Alias
    // "a" syncs dir/a with the remote path "/a".
    Folder *add(const QString &alias)
    {
        QDir().mkpath(dir.filePath(alias));
        FolderDefinition def;
        def.alias = alias;
        def.localPath = FolderDefinition::prepareLocalPath(dir.filePath(alias));
        def.targetPath = QLatin1Char('/') + alias;
        return manager->addFolder(state, def);
    }
};

// Looks through all top-level windows of the program, hidden ones included, so a closed window
// still counts until it is deleted. The object name has to match the one set in the QML.
QList<QQuickWindow *> fileDetailsWindows()
{
    QList<QQuickWindow *> windows;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->objectName() == QLatin1String("fileDetailsWindow"))
            windows.append(qobject_cast<QQuickWindow *>(window));
    }
    return windows;
}

} // namespace

// The tests share the Systray and AccountManager singletons, and Qt Test runs them in the order
// declared. Each one therefore removes the accounts it adds, and those that load QML hand the tray
// an engine of their own.
class TestSystray : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Expected values are the top-left corner of a window of 400 by 510. The rows cover each
    // screen edge the tray can sit on, found from the icon or, without one, from the cursor.
    void windowPosition_data()
    {
        QTest::addColumn<QRect>("icon");
        QTest::addColumn<QPoint>("cursor");
        QTest::addColumn<QPoint>("expected");
        // Starting at the icon's x of 1890 the window would run to 2290, beyond the 1920 wide
        // screen. Moved to 1515 it ends at 1915, and vertically at 533 + 510 = 1043, above the
        // icon's top at 1060.
        QTest::newRow("bottom edge, clamped") << QRect(1890, 1060, 21, 21) << QPoint() << QPoint(1515, 533);
        // The window clears the icon sideways and starts at the icon's vertical centre, 530 + 10 =
        // 540.
        QTest::newRow("left edge") << QRect(0, 530, 21, 21) << QPoint() << QPoint(36, 540);
        // A null rectangle means the icon's place is unknown. The cursor's y of 5 selects the top
        // edge, and its x of 1910 is clamped to 1515 as in the first row.
        QTest::newRow("no icon geometry: cursor at the top") << QRect() << QPoint(1910, 5) << QPoint(1515, 36);
        // Mirrors the left edge: 1483 + 400 = 1883 leaves the same gap of 36 to the last column,
        // 1919.
        QTest::newRow("right edge") << QRect(1909, 530, 21, 21) << QPoint() << QPoint(1483, 540);
    }
    void windowPosition()
    {
        QFETCH(QRect, icon);
        QFETCH(QPoint, cursor);
        QFETCH(QPoint, expected);
        QCOMPARE(Systray::computeWindowPosition({screen1080, icon, cursor}, 400, 510), expected);
    }

    // Headless there is no tray host; a test that plays one gets the pop-up window.
    void popUpWindowOnlyWithATray()
    {
        Systray *tray = Systray::instance();
        QVERIFY(tray->useNormalWindow());
        DesktopSession::setSystemTrayCheck([] { return true; });
        // Kept in a variable because a failing QVERIFY returns at once. Checking only after the
        // reset ensures that the pretended tray never leaks into later tests.
        const bool popUp = !tray->useNormalWindow();
        DesktopSession::setSystemTrayCheck({});
        QVERIFY(popUp);
    }

    void notificationPosition_data()
    {
        QTest::addColumn<QRect>("icon");
        QTest::addColumn<int>("spacing");
        QTest::addColumn<Systray::NotificationPosition>("position");
        QTest::addColumn<QPoint>("expected");
        // 1919 - 240 = 1679 puts the right side of the notification at the screen's edge when the
        // spacing is 0.
        QTest::newRow("top right corner") << QRect() << 0 << Systray::NotificationPosition::TopRight << QPoint(1679, 32);
        QTest::newRow("top left corner") << QRect() << 0 << Systray::NotificationPosition::TopLeft << QPoint(0, 32);
        // Default takes the corner from the icon. The spacing of 20 moves x from 1679 to 1659.
        QTest::newRow("icon bottom right")
            << QRect(1890, 1060, 21, 21) << 20 << Systray::NotificationPosition::Default << QPoint(1659, 877);
        // A named corner needs no icon: the spacing now counts from the left, and y is the same
        // 877 as in the row above.
        QTest::newRow("bottom left corner")
            << QRect() << 20 << Systray::NotificationPosition::BottomLeft << QPoint(20, 877);
    }
    void notificationPosition()
    {
        QFETCH(QRect, icon);
        QFETCH(int, spacing);
        QFETCH(Systray::NotificationPosition, position);
        QFETCH(QPoint, expected);
        QCOMPARE(Systray::computeNotificationPosition({screen1080, icon, QPoint(960, 540)}, 240, 150, spacing, position),
                 expected);
    }

    // One flag per folder, true for paused. An entry shows only if it would change some folder,
    // and "for all" is added from two folders on.
    void syncEntries_data()
    {
        QTest::addColumn<QVector<bool>>("paused");
        QTest::addColumn<QStringList>("visible");
        QTest::newRow("no folder") << QVector<bool>{} << QStringList{};
        QTest::newRow("one running") << QVector<bool>{false} << QStringList{"Pause sync"};
        QTest::newRow("one paused") << QVector<bool>{true} << QStringList{"Resume sync"};
        QTest::newRow("two running") << QVector<bool>{false, false} << QStringList{"Pause sync for all"};
        QTest::newRow("mixed") << QVector<bool>{true, false} << QStringList{"Pause sync for all", "Resume sync for all"};
    }
    void syncEntries()
    {
        QFETCH(QVector<bool>, paused);
        QFETCH(QStringList, visible);
        const Systray::SyncEntries entries = Systray::syncEntries(paused);
        // Only visible entries are collected, pause before resume, so one comparison checks
        // visibility and wording together. The text of a hidden entry is not looked at.
        QStringList shown;
        if (entries.pauseVisible)
            shown.append(entries.pauseText);
        if (entries.resumeVisible)
            shown.append(entries.resumeText);
        QCOMPARE(shown, visible);
    }

    void contextMenuFollowsAccounts()
    {
        Systray *tray = Systray::instance();
        QSignalSpy wizard(tray, &Systray::openAccountWizard);
        QSignalSpy quit(tray, &Systray::shutdown);
        // Without an account the first entry offers to add one; with an account, below, the same
        // place opens the main window.
        QCOMPARE(visibleEntries(tray->contextMenuForTests()),
                 (QStringList{"Add account", "Settings", "Help", "Exit Vantora"}));
        tray->contextMenuForTests()->actions().first()->trigger();
        QCOMPARE(wizard.count(), 1);
        // Triggering the last entry only emits the signal that the spy counts; the test itself
        // keeps running.
        tray->contextMenuForTests()->actions().last()->trigger();
        QCOMPARE(quit.count(), 1);

        AccountPtr account = AccountManager::createAccount();
        account->setUrl(QUrl(QStringLiteral("https://a.example")));
        account->setDavUser(QStringLiteral("alice"));
        AccountState *state = AccountManager::instance()->addAccount(account);
        QMenu *menu = tray->contextMenuForTests();
        // The account has no folder yet, so neither a pause nor a resume entry is visible.
        QCOMPARE(visibleEntries(menu), (QStringList{"Open Vantora", "Settings", "Help", "Exit Vantora"}));
        QVERIFY(saveScreenshot(menu, QStringLiteral("tray-context-menu")));

        AccountManager::instance()->deleteAccount(state);
        QCOMPARE(visibleEntries(tray->contextMenuForTests()).first(), QStringLiteral("Add account"));
    }

    void pausedFlagFollowsFolders()
    {
        Systray *tray = Systray::instance();
        QSignalSpy changed(tray, &Systray::syncIsPausedChanged);
        QVERIFY(!tray->syncIsPaused()); // without a folder nothing is paused
        // Pausing all of zero folders must neither set the flag nor emit a change.
        tray->slotPauseAllFolders();
        QVERIFY(!tray->syncIsPaused());
        QCOMPARE(changed.count(), 0);
    }

    void pausingFromTheMenu()
    {
        Systray *tray = Systray::instance();
        TrayFolders folders;
        Folder *a = folders.add(QStringLiteral("a"));
        Folder *b = folders.add(QStringLiteral("b"));
        // Brings the flag up to date before the spy exists, so a change caused by adding the
        // folders is not counted.
        tray->notePausedFlag();
        QVERIFY(!tray->syncIsPaused());
        QSignalSpy changed(tray, &Systray::syncIsPausedChanged);
        QMenu *menu = tray->contextMenuForTests();
        // The menu is never really opened here, so the signal that refreshes its sync entries is
        // sent by hand.
        Q_EMIT menu->aboutToShow();
        QVERIFY(visibleEntries(menu).contains(QStringLiteral("Pause sync for all")));
        QVERIFY(!visibleEntries(menu).contains(QStringLiteral("Resume sync for all")));

        // Position 1 among all actions is the pause entry. After the click it is hidden, which is
        // why position 1 of the visible texts then reads "Resume sync for all".
        menu->actions().at(1)->trigger();
        QVERIFY(a->syncPaused() && b->syncPaused());
        QVERIFY(tray->syncIsPaused());
        // Two folders were paused, but the common flag flipped once, so one signal is expected and
        // not one per folder.
        QCOMPARE(changed.count(), 1);
        Q_EMIT menu->aboutToShow();
        QCOMPARE(visibleEntries(menu).at(1), QStringLiteral("Resume sync for all"));

        // QML writes the property.
        tray->setProperty("syncIsPaused", false);
        // Writing the property acts on the folders themselves: false resumes both, again with a
        // single signal.
        QVERIFY(!a->syncPaused() && !b->syncPaused());
        QCOMPARE(changed.count(), 2);
    }

    void fileDetailsWindowsPerPath()
    {
        Systray *tray = Systray::instance();
        TrayFolders folders;
        Folder *a = folders.add(QStringLiteral("a"));
        QQmlApplicationEngine engine;
        // Declared after the engine, so it is destroyed first, while its pointer to the engine is
        // still valid.
        QmlWarningGuard guard(&engine);
        tray->setTrayEngine(&engine);
        // The types must be registered before any QML that imports them is loaded, here by the
        // first dialog.
        registerTrayQmlTypes();
        // No separator is added because the folder's path already ends in a slash. The file is
        // never created: lying under a synced folder is enough.
        const QString path = a->path() + QStringLiteral("doc.txt");
        // QSignalSpy can store arguments only of types known to the meta-type system, and the
        // value<>() calls below read them back.
        qRegisterMetaType<Systray::FileDetailsPage>();
        qRegisterMetaType<AccountState *>();
        QSignalSpy pages(tray, &Systray::showFileDetailsPage);

        tray->createShareDialog(path);
        QCOMPARE(fileDetailsWindows().size(), 1);
        // A QPointer becomes null when the window is deleted, which is how the test later sees
        // that it has gone.
        QPointer<QQuickWindow> first = fileDetailsWindows().first();
        QVERIFY(first->isVisible());
        QCOMPARE(first->property("localPath").toString(), path);
        QVERIFY(saveScreenshot(first.data(), QStringLiteral("file-details-window")));
        QCOMPARE(first->property("accountState").value<QObject *>(), static_cast<QObject *>(folders.state));

        // Opening again raises the same window and switches its page.
        tray->createFileActivityDialog(path);
        QCOMPARE(fileDetailsWindows().size(), 1);
        QCOMPARE(pages.count(), 2);
        // The second emission's second argument is the page; the first emission came from the
        // share dialog.
        QCOMPARE(pages.at(1).at(1).value<Systray::FileDetailsPage>(), Systray::FileDetailsPage::Activity);
        QVERIFY(tray->raiseDialogs());

        // Closed, then opened again: a fresh window.
        first->close();
        tray->createShareDialog(path);
        // The closed window is deleted only when the event loop runs. Waiting for that keeps it
        // out of the count on the next line.
        QTRY_VERIFY(!first);
        QCOMPARE(fileDetailsWindows().size(), 1);
        QVERIFY(fileDetailsWindows().first()->isVisible());

        QSignalSpy drawer(tray, &Systray::showFileDetails);
        tray->presentShareViewInTray(path);
        QCOMPARE(drawer.count(), 1);
        QCOMPARE(drawer.first().at(0).value<AccountState *>(), folders.state);

        QPointer<QQuickWindow> second = fileDetailsWindows().first();
        second->close();
        // A closed window no longer counts as open, even before it is deleted. The wait below then
        // lets it go before the local engine it was built from.
        QVERIFY(!tray->raiseDialogs());
        QTRY_VERIFY(!second);
    }

    void engineSetUp()
    {
        QQmlApplicationEngine engine;
        QmlWarningGuard guard(&engine);
        Systray::instance()->setTrayEngine(&engine);
        registerTrayQmlTypes();
        QVERIFY(engine.importPathList().contains(QStringLiteral("qrc:/qml/theme")));
        QVERIFY(engine.imageProvider(QStringLiteral("svgimage-custom-color")));
        QVERIFY(engine.imageProvider(QStringLiteral("tray-image-provider")));

        QQmlComponent component(&engine);
        // The bindings read one property from each singleton, so a missing registration or a
        // renamed property makes the checks below fail.
        component.setData("import QtQml 2.15\nimport example.vantora.desktopclient 1.0\n"
                          "QtObject { property string title: Systray.windowTitle; property bool open: Systray.isOpen;"
                          " property string app: Theme.appNameGUI }",
                          QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("title").toString(), QStringLiteral("Vantora"));
        QCOMPARE(object->property("app").toString(), QStringLiteral("Vantora"));

        QQmlComponent uncreatable(&engine);
        uncreatable.setData("import QtQml 2.15\nimport example.vantora.desktopclient 1.0\n"
                            "QtObject { property var m: QAbstractItemModel {} }",
                            QUrl());
        QVERIFY(uncreatable.isError());
        // The component above shows that the import works, and the type's name in the message ties
        // this error to the element itself.
        QVERIFY2(uncreatable.errorString().contains(QStringLiteral("QAbstractItemModel")),
                 qPrintable(uncreatable.errorString()));
    }

    void qmlImagesGoThroughTheProgramsAccessAndPrivateCache()
    {
        TestServer server;
        QVERIFY(server.start());
        server.addStaticFile(QStringLiteral("/preview.png"), pngData(QColor(Qt::red)), "image/png");

        QQmlApplicationEngine engine;
        QmlWarningGuard guard(&engine);
        Systray::instance()->setTrayEngine(&engine);
        QQmlComponent component(&engine);
        // "cache: false" bypasses Qt Quick's pixmap cache in memory. It does not affect the
        // network cache on disk, which is checked at the end.
        component.setData(QStringLiteral("import QtQuick 2.15\nImage { source: \"%1/preview.png\"; cache: false }")
                              .arg(server.url().toString())
                              .toUtf8(),
                          QUrl());
        std::unique_ptr<QObject> item(component.create());
        QVERIFY2(item, qPrintable(component.errorString()));
        // A picture from the network loads asynchronously, so the status is polled for up to five
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(item->property("status").toInt(), 1 /* Ready */, 5000);

        const auto requests = server.requests("GET", QStringLiteral("/preview.png"));
        QCOMPARE(requests.size(), 1);
        // The program's own user agent shows that the engine fetched the picture through the
        // program's network access and not through QML's default one.
        QCOMPARE(requests.first().header("User-Agent"), Utility::userAgentString());

        const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        // None of the three bits may be set: mode 0700 leaves nothing after the mask, while 0755
        // would leave all three and fail.
        QCOMPARE(QFileInfo(cache).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
                 QFile::Permissions());
        // NoDotAndDotDot matters: with "." and ".." counted, no directory would ever be empty and
        // the check would prove nothing.
        QVERIFY(!QDir(cache).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
    }

    void trayWindow()
    {
        Systray *tray = Systray::instance();
        tray->showWindow();
        QVERIFY(!tray->isOpen()); // not created yet

        QQmlApplicationEngine engine;
        QmlWarningGuard guard(&engine);
        tray->setTrayEngine(&engine);
        registerTrayQmlTypes();
        // Needs the engine set above. It builds the window but leaves it hidden until
        // showWindow().
        tray->create();
        QQuickWindow *window = tray->trayWindow();
        QVERIFY(window);
        QVERIFY(!window->isVisible());

        tray->showWindow();
        QVERIFY(tray->isOpen());
        QVERIFY(window->isVisible());
        QVERIFY(saveScreenshot(window, QStringLiteral("tray-window")));
        QVERIFY(TrayQml::visibleTexts(window).contains(QStringLiteral("No activities yet")));
        tray->hideWindow();
        QVERIFY(!tray->isOpen());
        QVERIFY(!window->isVisible());

        // A new account brings the window up.
        AccountPtr account = AccountManager::createAccount();
        account->setUrl(QUrl(QStringLiteral("https://b.example")));
        account->setDavUser(QStringLiteral("bob"));
        AccountState *state = AccountManager::instance()->addAccount(account);
        // No event loop runs in between, so the window has to open within addAccount() itself.
        QVERIFY(tray->isOpen());
        tray->hideWindow();
        AccountManager::instance()->deleteAccount(state);
    }

    void fileDetailsOutsideEveryFolderIsRefused()
    {
        // In place before the calls, so that their messages are caught. No folder exists in this
        // test, so any path lies outside.
        LogCapture log;
        QQmlApplicationEngine engine;
        QmlWarningGuard guard(&engine);
        Systray::instance()->setTrayEngine(&engine);
        Systray::instance()->createShareDialog(QStringLiteral("/nowhere/file.txt"));
        QCOMPARE(log.count(QStringLiteral("no responsible folder found")), 1);
        Systray::instance()->presentShareViewInTray(QStringLiteral("/nowhere/file.txt"));
        QCOMPARE(log.count(QStringLiteral("Could not open file details view in tray for")), 1);
        // Neither refused call may leave a window behind.
        QVERIFY(!Systray::instance()->raiseDialogs());
    }

    void qmlOpensOnlyWebPagesAndSyncedFiles()
    {
        UrlRecorder urls;
        Systray *tray = Systray::instance();
        tray->openBrowser(QUrl(QStringLiteral("https://a.example/page")));
        tray->openBrowser(QUrl(QStringLiteral("file:///etc/passwd")));
        tray->openBrowser(QUrl(QStringLiteral("javascript:alert(1)")));
        tray->openLocalPath(QStringLiteral("/etc/passwd"));
        // Comparing the whole list checks both sides: the web page was passed on, and the file
        // URL, the script and the local path outside any folder were not.
        QCOMPARE(urls.opened, (QList<QUrl>{QUrl(QStringLiteral("https://a.example/page"))}));
    }
};

// The context menu is a widget, so the main function made here has to create a QApplication.
QTEST_MAIN(TestSystray)
#include "testsystray.moc"
