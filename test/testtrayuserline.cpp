// SPDX-License-Identifier: GPL-2.0-or-later
// The account lines of the tray header's account menu and the header's folder button with its
// menu of the local folder and the group vaults, over the real user model.
#include "accountmanager.h"
#include "creds/abstractcredentials.h"
#include "darkpalette.h"
#include "folder.h"
#include "folderman.h"
#include "groupvaultsendpoint.h"
#include "netfixture.h"
#include "screenshot.h"
#include "scriptedprompt.h"
#include "testserver.h"
#include "theme.h"
#include "trayqml.h"
#include "urlrecorder.h"
#include "user.h"
#include "usermodel.h"
#include "userstatusconnector.h"

#include <QJsonObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace SKV;
using namespace SKV::Test;

namespace {
// The account menu as the tray window fills it: one line per user, re-created when it closes.
const QByteArray accountMenuScene = R"(
ApplicationWindow {
    width: 400; height: 300
    signal statusSelectorAsked(int id)
    Menu {
        id: accountMenu
        objectName: "accountMenu"
        width: Style.currentAccountButtonWidth
        onClosed: {
            lines.active = false;
            lines.active = true;
        }
        Instantiator {
            id: lines
            model: UserModel
            delegate: UserLine {
                width: Style.currentAccountButtonWidth
                parentMenu: accountMenu
                onShowUserStatusSelector: statusSelectorAsked(id)
            }
            onObjectAdded: accountMenu.insertItem(index, object)
            onObjectRemoved: accountMenu.removeItem(object)
        }
    }
})";

// The folder button at the right of a header-coloured strip, wired as the tray window wires it.
const QByteArray folderButtonScene = R"(
ApplicationWindow {
    width: Style.trayWindowWidth; height: 260
    color: palette.window
    Rectangle {
        width: parent.width; height: Style.trayWindowHeaderHeight
        color: Style.currentUserHeaderColor
        TrayFoldersMenuButton {
            currentUser: UserModel.currentUser
            anchors.right: parent.right
            anchors.rightMargin: Style.iconButtonWidth
            width: Style.iconButtonWidth * Style.trayFolderListButtonWidthScaleFactor
            height: parent.height
            onClicked: userHasGroupVaults ? toggleMenuOpen() : UserModel.openCurrentAccountLocalFolder()
            onFolderEntryTriggered: isGroupVault ? UserModel.openCurrentAccountFolderFromTrayInfo(fullFolderPath)
                                                 : UserModel.openCurrentAccountLocalFolder()
        }
    }
})";

// alice on the test server as the only tray user, once connected, with a folder manager that never
// starts a run.
struct LineSetup
{
    // Members are destroyed in reverse order, so the server, declared first, goes last. The
    // account and the folder manager that talk to it are already gone by then.
    TestServer server;
    // Held by pointer so that the destructor can end it at a chosen moment, while the temporary
    // directory with the synced folder still exists.
    std::unique_ptr<FolderMan> folders = std::make_unique<FolderMan>();
    QTemporaryDir dir;
    // Comes from the account manager and is given back through deleteAccount() in the destructor.
    // A test that removes the account itself must set this to null.
    AccountState *state = nullptr;
    User *user = nullptr;
    TrayQml qml;
    // The scene made by qml. Declared after it, so that the objects go before the TrayQml that
    // created them.
    std::unique_ptr<QObject> root;

    // Returns once the account is connected, so tests can start from a connected user. With
    // withAvatar false, the request for alice's avatar is answered 404, which leaves the line with
    // its fallback picture.
    explicit LineSetup(bool withAvatar = true)
    {
        startServer(server);
        // The fault is set before the account exists, so even the first avatar request meets it.
        if (!withAvatar)
            server.addFault(ServerFault::on("GET", QStringLiteral("/remote.php/dav/avatars/alice/128.png")).answer(404));
        // Switched off before there is an account or a folder, so a folder added later by
        // addFolder() starts no run either.
        folders->setSyncEnabled(false);
        // The header's theming colours, as the tray window shows them.
        server.capabilities().insert(QStringLiteral("theming"), QJsonObject{{QStringLiteral("color"), QStringLiteral("#0082c9")},
                                                                            {QStringLiteral("color-text"), QStringLiteral("#ffffff")}});
        // The capabilities were filled in above, before the account can ask for them. Whatever a
        // test changes after this point has to go through publishCapabilities().
        state = AccountManager::instance()->addAccount(makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret")));
        // Read without waiting: the user model must have its entry for the account as soon as
        // addAccount() returns.
        user = UserModel::instance()->user(UserModel::instance()->findUserIdForAccount(state));
        QVERIFY(QTest::qWaitFor([this] { return state->isConnected(); }));
    }
    // The order matters: the scene goes first because its bindings read the user model, then the
    // account, then the folder manager. AccountManager and UserModel are shared by all tests, so
    // an account left behind would give the next test a second row, while the tests expect their
    // user at row 0.
    ~LineSetup()
    {
        root.reset();
        if (state)
            AccountManager::instance()->deleteAccount(state);
        folders.reset();
    }

    // Hands the server's present capabilities straight to the account, with no request in between.
    // Call it after changing server.capabilities() in a test, otherwise the account keeps the
    // earlier set.
    void publishCapabilities() { state->account()->setCapabilities(server.capabilities().toVariantMap()); }

    // Pairs the "sync" directory inside the temporary directory with the root of the account's
    // files. Needs the account from the constructor; tests call it before show(), so the button
    // finds a local folder from the start.
    Folder *addFolder()
    {
        QDir().mkpath(dir.filePath(QStringLiteral("sync")));
        FolderDefinition def;
        def.alias = QStringLiteral("sync");
        def.localPath = FolderDefinition::prepareLocalPath(dir.filePath(QStringLiteral("sync")));
        def.journalPath = QStringLiteral(".sync_test.db");
        def.targetPath = QStringLiteral("/");
        return folders->addFolder(state, def);
    }

    // Creates the scene, keeps it in root and shows its window. The result is null if the scene
    // did not load or its root is no window, which is why callers check it. Call it before item()
    // or object(), which search in root.
    QQuickWindow *show(const QByteArray &scene)
    {
        root = qml.create(scene);
        auto *window = qobject_cast<QQuickWindow *>(root.get());
        if (window)
            window->show();
        return window;
    }
    // Finds items such as buttons and labels; nth counts from 0 among items of the same name, so
    // nth 2 is the third folder entry.
    QQuickItem *item(const QString &objectName, int nth = 0) const { return TrayQml::findItem(root.get(), objectName, nth); }
    // For menus, which are popups and not items, so they are looked up as plain child objects.
    // Dereferences root and therefore needs a successful show() first.
    QObject *object(const QString &objectName) const { return root->findChild<QObject *>(objectName); }
};

// Clicks the item where the next frame shows it: popups place themselves when polished.
void click(QQuickItem *item)
{
    // A missing item is recorded as a failure and ends the helper here, before item->window()
    // would dereference null.
    QVERIFY(item);
    // An idle window draws nothing, so update() asks for a frame and the wait has something to end
    // on.
    QSignalSpy frames(item->window(), &QQuickWindow::frameSwapped);
    item->window()->update();
    QVERIFY(frames.wait(5000));
    // Computed only after the frame, when the popup has its final place. An item of 200 by 40
    // whose corner lies at (10, 50) in the scene is clicked at (110, 70).
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseMove(item->window(), centre.toPoint());
    QTest::mouseClick(item->window(), Qt::LeftButton, {}, centre.toPoint());
}

// Opens the account menu and the actions menu of its line, which it returns.
QPointer<QObject> openAccountActions(LineSetup &setup)
{
    // Returns null when either menu fails to open in time, so callers wrap the result in QVERIFY.
    // The menu is opened by method name because it is known here only as a QObject.
    QObject *menu = setup.object(QStringLiteral("accountMenu"));
    QMetaObject::invokeMethod(menu, "open");
    // "opened" turns true only when the opening transition is over, unlike "visible", so the click
    // below does not chase a moving line.
    if (!QTest::qWaitFor([menu] { return menu->property("opened").toBool(); }))
        return nullptr;
    QQuickItem *button = setup.item(QStringLiteral("userMoreButton"));
    click(button);
    // A guarded pointer, because closing the account menu re-creates its lines and so can destroy
    // this menu while the caller still holds it.
    QPointer<QObject> actions = button->findChild<QObject *>(QStringLiteral("userMoreButtonMenu"));
    if (!QTest::qWaitFor([actions] { return actions && actions->property("opened").toBool(); }))
        return nullptr;
    return actions;
}
} // namespace

// Each test builds its own LineSetup, so server, account and scene start fresh; what the tests
// share are the process-wide singletons, which the fixture's destructor clears of its account.
class TestTrayUserLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The style has to be chosen before any QML that imports the controls is loaded, hence here
    // and not in the fixture.
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Fusion")); }

    void fallbackAvatarFollowsTheMode_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("source");
        // Light first: the controls keep the palette of the first engine.
        QTest::newRow("light") << false << "image://avatars/fallbackBlack";
        QTest::newRow("dark") << true << "image://avatars/fallbackWhite";
    }
    void fallbackAvatarFollowsTheMode()
    {
        QFETCH(bool, dark);
        QFETCH(QString, source);
        // Created before the setup, so the scene is loaded under the dark palette, and destroyed
        // after it. In light mode the pointer stays null and nothing is changed.
        std::unique_ptr<DarkPalette> palette(dark ? new DarkPalette : nullptr);
        LineSetup setup(false);
        QVERIFY(setup.show(accountMenuScene));
        QMetaObject::invokeMethod(setup.object(QStringLiteral("accountMenu")), "open");
        QTRY_VERIFY(setup.item(QStringLiteral("accountAvatar")));
        // Shows that the avatar was really asked for, and only once, so the fallback below does
        // not come from a request that was never made.
        QTRY_COMPARE(setup.server.requests("GET", QStringLiteral("/remote.php/dav/avatars/alice/128.png")).size(), 1);
        QCOMPARE(setup.item(QStringLiteral("accountAvatar"))->property("source").toUrl(), QUrl(source));
        QCOMPARE(setup.item(QStringLiteral("accountUser"))->property("text").toString(), setup.user->name());
    }

    // The status dot, the status row and "Set status" need a connected account whose server has
    // user status; the row also needs a message or an emoji. A refused password looks like a
    // log-out.
    void userStatusNeedsConnectionAndServer_data()
    {
        // The first three columns are the input, "dot" and "row" the expected result. "dot" also
        // stands for the "Set status" entry, which follows the same conditions.
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("serverHasStatus");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("dot");
        QTest::addColumn<bool>("row");
        const int connected = AccountState::Connected;
        QTest::newRow("connected, with status") << connected << true << "At lunch" << true << true;
        // The empty message also leaves the emoji empty in the test body, so this line covers a
        // status with neither.
        QTest::newRow("connected, no message or emoji") << connected << true << "" << true << false;
        QTest::newRow("logged out") << int(AccountState::SignedOut) << true << "At lunch" << false << false;
        QTest::newRow("password refused") << int(AccountState::AskingCredentials) << true << "At lunch" << false << false;
        QTest::newRow("server without user status") << connected << false << "At lunch" << false << false;
    }
    void userStatusNeedsConnectionAndServer()
    {
        QFETCH(int, state);
        const bool connected = state == AccountState::Connected;
        QFETCH(bool, serverHasStatus);
        QFETCH(QString, message);
        QFETCH(bool, dot);
        QFETCH(bool, row);
        LineSetup setup;
        if (serverHasStatus) {
            // A reference into the server's own data: the inserts change what the next status
            // request is answered with.
            QJsonObject &status = setup.server.userStatus(QStringLiteral("alice"));
            status.insert(QStringLiteral("status"), QStringLiteral("online"));
            status.insert(QStringLiteral("message"), message);
            status.insert(QStringLiteral("icon"), message.isEmpty() ? QString() : QStringLiteral("🍔"));
            setup.server.capabilities().insert(QStringLiteral("user_status"), QJsonObject{{QStringLiteral("enabled"), true}});
            setup.publishCapabilities();
            const auto connector = setup.state->account()->userStatusConnector();
            connector->fetchUserStatus();
            // The status is loaded before the account leaves the connected state. In the
            // logged-out cases the user thus holds a message, and the hidden row is due to the
            // state, not to missing data.
            QTRY_COMPARE(setup.user->statusMessage(), message);
        }
        // Signed out: no reconnection attempt brings it back during the test. The refusal of a
        // password comes after a check that passed.
        if (state == AccountState::SignedOut)
            setup.state->signOutByUi();
        else if (state == AccountState::AskingCredentials)
            setup.state->setState(AccountState::AskingCredentials);
        UserModel *model = UserModel::instance();
        // Row 0 is the only user. Both states other than connected count as needing a sign-in, so
        // the second role is the exact opposite of the first.
        QCOMPARE(model->data(model->index(0), UserModel::IsConnectedRole).toBool(), connected);
        QCOMPARE(model->data(model->index(0), UserModel::NeedsSignInRole).toBool(), !connected);

        QQuickWindow *window = setup.show(accountMenuScene);
        QVERIFY(window);
        // Only the case that shows everything is photographed, with the account menu open and the
        // actions menu still closed.
        if (row) {
            QObject *menu = setup.object(QStringLiteral("accountMenu"));
            QMetaObject::invokeMethod(menu, "open");
            QTRY_VERIFY(menu->property("opened").toBool());
            window->update();
            QSignalSpy frames(window, &QQuickWindow::frameSwapped);
            QVERIFY(frames.wait(5000));
            QVERIFY(saveScreenshot(window, QStringLiteral("tray-user-line")));
        }
        QVERIFY(openAccountActions(setup));
        // isVisible() also takes the parents into account, so these checks mean something only
        // while the menus are open, as the line above ensures.
        QCOMPARE(setup.item(QStringLiteral("accountStatusIndicator"))->isVisible(), dot);
        QCOMPARE(setup.item(QStringLiteral("accountStatusIndicatorBackground"))->isVisible(), dot);
        QCOMPARE(setup.item(QStringLiteral("userStatusRow"))->isVisible(), row);
        if (row) {
            QCOMPARE(setup.item(QStringLiteral("statusMessage"))->property("text").toString(), message);
            QCOMPARE(setup.item(QStringLiteral("statusEmoji"))->property("text").toString(), QStringLiteral("🍔"));
        }
        QQuickItem *setStatus = setup.item(QStringLiteral("setStatusButton"));
        QCOMPARE(setStatus->isVisible(), dot);
        // A hidden entry must also give up its height, or the menu would show a gap in its place.
        QCOMPARE(setStatus->height() > 0, dot);
        QCOMPARE(setup.item(QStringLiteral("logInOutButton"))->property("text").toString(),
                 connected ? QStringLiteral("Log out") : QStringLiteral("Log in"));
        if (!dot)
            return;
        // The signal is declared in the QML scene and has no C++ member to point to, so it is
        // named by its signature.
        QSignalSpy asked(setup.root.get(), SIGNAL(statusSelectorAsked(int)));
        click(setStatus);
        QCOMPARE(asked.count(), 1);
        // The argument is the user's id in the model, 0 for the only user.
        QCOMPARE(asked.first().first().toInt(), 0);
    }

    void logOutSignsOutOnceAndClosesTheMenu()
    {
        LineSetup setup;
        QVERIFY(setup.show(accountMenuScene));
        QPointer<QObject> actions = openAccountActions(setup);
        QVERIFY(actions);
        // Watching starts only now, so the count of 1 covers the click alone and not the
        // connection made by the fixture.
        QSignalSpy states(setup.state, &AccountState::stateChanged);
        click(setup.item(QStringLiteral("logInOutButton")));
        // Checked without waiting: signing out happens within the click, while the closing of the
        // menus below takes time.
        QCOMPARE(setup.state->state(), AccountState::SignedOut);
        QCOMPARE(states.count(), 1);
        QTRY_VERIFY(!setup.object(QStringLiteral("accountMenu"))->property("visible").toBool());
        // Either outcome is right: the actions menu is hidden, or it has gone with its line when
        // the account menu closed and rebuilt its lines.
        QTRY_VERIFY(!actions || !actions->property("visible").toBool());

        // Signed out, the same entry signs in again.
        QVERIFY(openAccountActions(setup));
        QCOMPARE(setup.item(QStringLiteral("logInOutButton"))->property("text").toString(), QStringLiteral("Log in"));
        click(setup.item(QStringLiteral("logInOutButton")));
        // Signing in involves the server again, so this has to wait, unlike the sign-out above.
        QTRY_VERIFY(setup.state->isConnected());
        QTRY_VERIFY(!setup.object(QStringLiteral("accountMenu"))->property("visible").toBool());
    }

    // A refused password (a request answered 401 while the last check had passed) waits for a
    // new login: the menu offers it, and choosing it asks for the credentials again.
    void waitingForCredentialsOffersLogIn()
    {
        LineSetup setup;
        QVERIFY(setup.show(accountMenuScene));
        // The state is set by hand; the test server itself refuses nothing here.
        setup.state->setState(AccountState::AskingCredentials);
        QVERIFY(openAccountActions(setup));
        QCOMPARE(setup.item(QStringLiteral("logInOutButton"))->property("text").toString(), QStringLiteral("Log in"));
        QSignalSpy asked(setup.state->account()->credentials(), &AbstractCredentials::asked);
        click(setup.item(QStringLiteral("logInOutButton")));
        QCOMPARE(asked.count(), 1);
        QTRY_VERIFY(!setup.object(QStringLiteral("accountMenu"))->property("visible").toBool());
    }

    // Removal asks first; the confirmed account goes with its line and the menu closes.
    void removeAccountAsksFirst_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("removed");
        QTest::newRow("cancelled") << "Cancel" << false;
        QTest::newRow("confirmed") << "Remove connection" << true;
    }
    void removeAccountAsksFirst()
    {
        QFETCH(QString, answer);
        QFETCH(bool, removed);
        ScriptedPrompt prompt;
        // The answer is laid down before the click because the question is put and answered during
        // it; asked() is read right afterwards without waiting.
        prompt.answer(QStringLiteral("ConfirmAccountRemoval"), answer);
        LineSetup setup;
        QVERIFY(setup.show(accountMenuScene));
        QVERIFY(openAccountActions(setup));
        click(setup.item(QStringLiteral("removeAccountButton")));
        QCOMPARE(prompt.asked(), QStringList{QStringLiteral("ConfirmAccountRemoval")});
        QCOMPARE(AccountManager::instance()->accounts().size(), removed ? 0 : 1);
        QCOMPARE(UserModel::instance()->rowCount(), removed ? 0 : 1);
        QTRY_VERIFY(!setup.object(QStringLiteral("accountMenu"))->property("visible").toBool());
        // Closing rebuilds the lines, so the count passes through 0 in both cases. After "Cancel"
        // it comes back to 1, after a removal it stays at 0, hence the retrying comparison.
        QTRY_COMPARE(setup.object(QStringLiteral("accountMenu"))->property("count").toInt(), removed ? 0 : 1);
        // The account is already deleted; without this the destructor would delete it a second
        // time.
        if (removed)
            setup.state = nullptr;
    }

    void withoutGroupVaultsTheButtonOpensTheLocalFolder()
    {
        LineSetup setup;
        // Added before the scene is shown. No group vaults are published, so userHasGroupVaults is
        // false and the scene's click handler opens the local folder directly.
        Folder *folder = setup.addFolder();
        QVERIFY(setup.user->hasLocalFolder());
        QVERIFY(setup.show(folderButtonScene));
        QQuickItem *button = setup.item(QStringLiteral("trayFoldersMenuButton"));
        QVERIFY(button->isVisible());
        QCOMPARE(button->property("toolTipText").toString(), QStringLiteral("Open local folder"));
        QVERIFY(!setup.item(QStringLiteral("folderButtonCaret"))->isVisible());
        QVERIFY(setup.item(QStringLiteral("folderStateIndicator"))->isVisible());
        QCOMPARE(setup.item(QStringLiteral("folderStateImage"))->property("source").toUrl(), Theme::instance()->stateOnlineImageSource());

        // Must exist before the click, as it collects the URLs that would be opened.
        UrlRecorder urls;
        click(button);
        QCOMPARE(urls.opened, QList<QUrl>{QUrl::fromLocalFile(folder->path())});
        // The menu must not exist at all, not merely be closed: in this case nothing should have
        // asked for it.
        QVERIFY(!setup.object(QStringLiteral("folderMenu")));
    }

    void withoutLocalFolderTheButtonHides()
    {
        LineSetup setup;
        QVERIFY(setup.show(folderButtonScene));
        // The fixture adds no folder by itself. The button is still found in the scene, only not
        // visible.
        QVERIFY(!setup.item(QStringLiteral("trayFoldersMenuButton"))->isVisible());
    }

    // The local folder comes first, then the vaults in the order of the user's list; choosing an
    // entry closes the menu and names it.
    void groupVaultMenu()
    {
        LineSetup setup;
        Folder *folder = setup.addFolder();
        GroupVaultsEndpoint vaults(&setup.server);
        // Given on purpose in another order than the one expected: "Team/Docs" comes first here,
        // but "Projects" comes first in the user's list, as checked further down.
        vaults.setMountPoints({QStringLiteral("Team/Docs"), QStringLiteral("Projects")});
        setup.publishCapabilities();
        // Three entries: the local folder and the two vaults. The list arrives some time after the
        // capabilities, so the scene is shown only when it is complete.
        QTRY_COMPARE(setup.user->groupVaults().size(), 3);

        QQuickWindow *window = setup.show(folderButtonScene);
        QVERIFY(window);
        QQuickItem *button = setup.item(QStringLiteral("trayFoldersMenuButton"));
        QCOMPARE(button->property("toolTipText").toString(), QStringLiteral("Open local or group vaults"));
        QVERIFY(setup.item(QStringLiteral("folderButtonCaret"))->isVisible());

        UrlRecorder urls;
        click(button);
        QObject *menu = setup.object(QStringLiteral("folderMenu"));
        QVERIFY(menu);
        QTRY_VERIFY(menu->property("opened").toBool());
        QVERIFY(button->property("isMenuVisible").toBool());
        // With group vaults the click only toggles the menu; opening the local folder as well
        // would show up here.
        QVERIFY(urls.opened.isEmpty());
        // Once the third entry exists, the loop below can read all three.
        QTRY_VERIFY(setup.item(QStringLiteral("folderEntry"), 2));

        const QList<TrayFolderInfo> infos = setup.user->groupVaults();
        QCOMPARE(infos.first().folderType, TrayFolderInfo::LocalFolder);
        QStringList shown;
        for (int i = 0; i < 3; ++i) {
            QQuickItem *entry = setup.item(QStringLiteral("folderEntry"), i);
            shown.append(entry->property("text").toString() + QLatin1Char('|') + entry->property("subline").toString() + QLatin1Char('|')
                         + entry->property("iconSource").toString().section(QLatin1Char('/'), 3, 3));
            QCOMPARE(entry->property("toolTipText").toString(),
                     (i == 0 ? QStringLiteral("Open local folder \"%1\"") : QStringLiteral("Open group vault \"%1\"")).arg(infos.at(i).fullPath));
        }
        // The local entry is titled with its shortened path, a vault with its name; the icon tells
        // the two kinds apart.
        QCOMPARE(shown, (QStringList{folder->shortGuiLocalPath() + QLatin1Char('|') + infos.at(0).parentPath + QStringLiteral("|folder.svg"),
                                     infos.at(1).name + QLatin1Char('|') + infos.at(1).parentPath + QStringLiteral("|folder-group.svg"),
                                     infos.at(2).name + QLatin1Char('|') + infos.at(2).parentPath + QStringLiteral("|folder-group.svg")}));
        QCOMPARE(QStringList({infos.at(1).fullPath, infos.at(2).fullPath}), (QStringList{QStringLiteral("Projects"), QStringLiteral("Team/Docs")}));

        window->update();
        QSignalSpy frames(window, &QQuickWindow::frameSwapped);
        QVERIFY(frames.wait(5000));
        QVERIFY(saveScreenshot(window, QStringLiteral("tray-folder-menu")));

        QSignalSpy triggered(button, SIGNAL(folderEntryTriggered(QString, bool)));
        click(setup.item(QStringLiteral("folderEntry"), 2));
        QTRY_VERIFY(!menu->property("visible").toBool());
        QVERIFY(!button->property("isMenuVisible").toBool());
        QCOMPARE(triggered.count(), 1);
        // The full path, not just the name, and true for a group vault. The scene's handler uses
        // that flag to choose between the two ways of opening.
        QCOMPARE(triggered.first(), (QVariantList{QStringLiteral("Team/Docs"), true}));
        // Not synced here: the web interface shows it.
        QCOMPARE(urls.opened.size(), 1);
        QCOMPARE(QUrlQuery(urls.opened.first()).queryItemValue(QStringLiteral("dir")), QStringLiteral("Team/Docs"));

        click(button);
        QTRY_VERIFY(menu->property("opened").toBool());
        QTRY_VERIFY(setup.item(QStringLiteral("folderEntry")));
        // Without an index this is entry 0, the local folder. Its flag is false, so the handler
        // opens the directory on disk and the last URL is a file URL.
        click(setup.item(QStringLiteral("folderEntry")));
        // The spy has been running since before the first choice, so the total is 2.
        QCOMPARE(triggered.count(), 2);
        QCOMPARE(triggered.last(), (QVariantList{folder->path(), false}));
        QCOMPARE(urls.opened.last(), QUrl::fromLocalFile(folder->path()));

        // A second click on the button closes the open menu.
        click(button);
        QTRY_VERIFY(menu->property("opened").toBool());
        click(button);
        QTRY_VERIFY(!menu->property("visible").toBool());
    }
};

// Supplies main(), which runs the private slots, each once per row of its _data function. The
// include below brings in the meta-object code, needed because the Q_OBJECT class is declared in a
// .cpp file.
QTEST_MAIN(TestTrayUserLine)
#include "testtrayuserline.moc"
