// SPDX-License-Identifier: GPL-2.0-or-later
// The tray window as the tray object loads it, with two accounts of the test server: focus and
// pop-up mode, the header, the menus, the unified search, the drawers and lock errors.
#include "accountmanager.h"
#include "activityapi.h"
#include "activitylistmodel.h"
#include "darkpalette.h"
#include "desktopsession.h"
#include "folder.h"
#include "folderman.h"
#include "manualclock.h"
#include "netfixture.h"
#include "progressinfo.h"
#include "qmlwarningguard.h"
#include "screenshot.h"
#include "skarvelgui.h"
#include "systray.h"
#include "testcredentials.h"
#include "testserver.h"
#include "theme.h"
#include "trayqml.h"
#include "unifiedsearchapi.h"
#include "unifiedsearchresultslistmodel.h"
#include "userappsmodel.h"
#include "urlrecorder.h"
#include "user.h"
#include "usermodel.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;
using namespace std::chrono_literals;

namespace {
// Used on both sides of the check: initTestCase sends it to the client as the theming capability,
// in the form "#6a2c91", and windowScreenshots compares a rendered header pixel with it exactly.
const QColor headerColour(0x6a, 0x2c, 0x91);
const QString alice = QStringLiteral("alice");
const QString bob = QStringLiteral("bob");

// The single notification alice has on the server. initTestCase waits for exactly one row in the
// activity model because of it, and later tests look up its subject, its action label and its
// message word for word, so a change of these texts has to be made there too.
QJsonObject actionNotification()
{
    const QJsonObject accept{{QStringLiteral("label"), QStringLiteral("Accept")},
                             {QStringLiteral("link"), QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/remote_shares/pending/7")},
                             {QStringLiteral("type"), QStringLiteral("POST")},
                             {QStringLiteral("primary"), true}};
    return QJsonObject{{QStringLiteral("notification_id"), 7},
                       {QStringLiteral("object_type"), QStringLiteral("remote_share")},
                       {QStringLiteral("object_id"), QStringLiteral("7")},
                       {QStringLiteral("subject"), QStringLiteral("Carol shared \"Plans\" with you")},
                       {QStringLiteral("message"), QStringLiteral("Accept the share to sync it")},
                       {QStringLiteral("datetime"), QStringLiteral("2026-12-01T12:00:00+00:00")},
                       {QStringLiteral("actions"), QJsonArray{accept}}};
}

// Two hits in a page marked as not paginated, so the two titles are the whole result of the
// search. searchShowsPlaceholdersThenResults expects both titles and the provider name "Files"
// among the visible texts.
QJsonObject searchPage()
{
    QJsonArray entries;
    for (const char *title : {"Plans.odt", "Plans for the summer.md"})
        entries.append(QJsonObject{{QStringLiteral("title"), QString::fromUtf8(title)},
                                   {QStringLiteral("subline"), QStringLiteral("in Documents")},
                                   {QStringLiteral("resourceUrl"), QStringLiteral("/f/1")}});
    return QJsonObject{{QStringLiteral("name"), QStringLiteral("Files")}, {QStringLiteral("isPaginated"), false},
                       {QStringLiteral("cursor"), 2}, {QStringLiteral("entries"), entries}};
}

// A chat notification that offers a reply.
Activity chatNotification(qint64 id, const QString &subject, const QString &message, const QString &token,
                          const QString &messageId, const QString &account)
{
    Activity chat;
    chat.id = id;
    chat.type = Activity::NotificationType;
    chat.objectType = QStringLiteral("chat");
    chat.subject = subject;
    chat.message = message;
    chat.dateTime = QDateTime::currentDateTimeUtc();
    chat.accName = account;
    // Token and message id together name the message being answered.
    // chatReplyFieldWaitsUntilItsReplyIsOver emits replyMessageFinished with such pairs and
    // expects a reaction when both parts match. The token is also the last part of the path the
    // reply is posted to.
    chat.parleyNotificationData.conversationToken = token;
    chat.parleyNotificationData.messageId = messageId;
    ActivityLink reply;
    reply.label = QStringLiteral("Reply");
    // openReplyField triggers this link through the row's action button and then waits for the
    // reply field to appear.
    reply.verb = "REPLY";
    reply.primary = true;
    chat.links = {reply};
    return chat;
}

// Message boxes are windows of their own and not part of the tray window, so they are looked for
// among the application's top-level widgets. Hidden ones are left out, so a box that was answered
// but not yet deleted no longer counts.
QList<QMessageBox *> visibleMessageBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            boxes.append(box);
    }
    return boxes;
}
} // namespace

// One server, one engine and one tray window serve the whole run. initTestCase builds them, and Qt
// Test then calls the slots in the order they are declared, with cleanup after each data row.
// Because accounts, models and folder live on between tests, a test that changes the current user,
// a connection state, the pause state or the server's apps puts it back before it ends. Members
// are destroyed in reverse order, so the engine goes before the server and the clock.
class TestTrayWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> _clock;
    std::unique_ptr<TestServer> _server;
    std::unique_ptr<FolderMan> _folders;
    // Holds the local sync folder and is removed with the test object, by which time
    // cleanupTestCase has already let go of the folder manager.
    QTemporaryDir _dir;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    AccountState *_alice = nullptr;
    // Null once serverLineAlsoWithOneAccount has deleted the account; cleanupTestCase looks at
    // this to avoid deleting it twice.
    AccountState *_bob = nullptr;
    Folder *_folder = nullptr;
    QQuickWindow *_window = nullptr;

    Systray *tray() const { return Systray::instance(); }
    // Searches the tree of visual items, whereas child() searches the tree of QObject ownership.
    // Popups, drawers and other objects that are no items in the window have to be fetched with
    // child().
    QQuickItem *item(const QString &name) const { return TrayQml::findItem(_window, name); }
    QObject *child(const QString &name) const { return _window->findChild<QObject *>(name); }
    // A name that matches nothing counts as not shown, so a check for absence passes for a
    // misspelt name as well. Tests therefore also check the same name as shown at some other point
    // where they can.
    bool shown(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    // A popup reports "opened" once its opening transition is over, while "visible" stays true
    // until the closing one has ended. popupClosed is therefore not the opposite of popupOpen:
    // during a transition both are false. Both need a name that exists, as the result of child()
    // is used without a check.
    bool popupOpen(const QString &name) const { return child(name)->property("opened").toBool(); }
    // Closed and its closing transition over.
    bool popupClosed(const QString &name) const { return !child(name)->property("visible").toBool(); }
    User *currentUser() const { return UserModel::instance()->currentUser(); }

    AccountState *addAccount(const QString &user)
    {
        // Made by the account manager, which hands the account's lock errors to the tray.
        AccountPtr account = AccountManager::createAccount();
        // The account is completed before the manager gets it, so whatever reacts to the new
        // account already finds its address, credentials and capabilities.
        account->setUrl(_server->url());
        account->setCredentials(new TestCredentials(user, QStringLiteral("secret")));
        account->setDavUser(user);
        // Takes the capabilities as they stand at this moment, as the conversion makes a copy.
        // initTestCase therefore fills in theming, user status and notifications before it calls
        // this method.
        account->setCapabilities(_server->capabilities().toVariantMap());
        AccountState *state = AccountManager::instance()->addAccount(account);
        // Sets the state directly, without waiting for a connection check. Tests that need the
        // result of a real check, such as signedOutAccountOffersToLogIn, start one themselves.
        state->setState(AccountState::Connected);
        return state;
    }

    void show()
    {
        tray()->showWindow();
        // A failed check in a helper leaves the helper, not the test that called it; the test runs
        // on and Qt Test still reports the failure.
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        // No hover marks from an earlier click: the pointer rests on the border.
        QTest::mouseMove(_window, QPoint(0, _window->height() - 1));
    }

    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        QVERIFY2(target, qPrintable(name));
        // Sends a real mouse event to the window at the middle of the item, so whatever lies on
        // top there receives it. An item of 100 by 40 is hit at (50, 20) of its own coordinates,
        // which are then mapped to the scene.
        QTest::mouseClick(_window, Qt::LeftButton, {}, target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    }

    // The window as last rendered, after a frame that shows every change made so far.
    QImage grab() const
    {
        // The spy exists before the update is asked for, so the frame it causes cannot slip by
        // unnoticed. If no frame comes within two seconds, the picture is taken all the same and
        // shows the window as it is then.
        QSignalSpy swapped(_window, &QQuickWindow::frameSwapped);
        _window->update();
        swapped.wait(2000);
        // Reads the window from the screen, so the picture holds what was really presented, with
        // open menus and drawers drawn over the content.
        return _window->screen()->grabWindow(_window->winId()).toImage();
    }

    // The row of the tray's activity list that shows the text.
    QQuickItem *activityRow(const QString &text) const
    {
        // Rows are children of the list's content item, which can hold other items as well, hence
        // the test for the delegate type. The text has to equal one of the row's visible texts in
        // full; a part of it does not match. Rows appear some time after the model changes, so
        // callers that have just added one repeat the call until it is no longer null.
        QQuickItem *list = item(QStringLiteral("activityList"));
        for (QQuickItem *row : list->property("contentItem").value<QQuickItem *>()->childItems()) {
            if (row->inherits("QQuickItemDelegate") && TrayQml::visibleTexts(row).contains(text))
                return row;
        }
        return nullptr;
    }

    // Lists the chat notification, shows the window and opens the reply field of its row.
    void openReplyField(const Activity &chat, QQuickItem **row, QQuickItem **field)
    {
        // The row and the field come back through pointers, since the checks used here need a
        // function that returns nothing. When one fails, the method ends early and *field keeps
        // the null it was given, which is why both callers verify the field afterwards.
        currentUser()->getActivityModel()->addNotificationToActivityList(chat);
        show();
        QTRY_VERIFY(*row = activityRow(chat.subject));
        // Emits the button's signal directly, so the reply field opens no matter where the row
        // lies in the list or where the pointer is.
        QMetaObject::invokeMethod(TrayQml::findItem(*row, QStringLiteral("activityActionButton")), "clicked");
        QQuickItem *found = TrayQml::findItem(*row, QStringLiteral("replyField"));
        QTRY_VERIFY(found && found->isVisible());
        *field = found;
    }

    // Items of a popup's content, which is no part of the window's item tree.
    QStringList popupTexts(const QString &name) const
    {
        // Starts from the popup's content item, because a search from the window would not reach
        // these texts.
        return TrayQml::visibleTexts(child(name)->property("contentItem").value<QQuickItem *>());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Time for the code under test stands still until a test advances it. Declared and made
        // first, the clock also outlives the server and the engine.
        _clock = std::make_unique<ManualClock>();
        _server = std::make_unique<TestServer>();
        QVERIFY(startServer(*_server));
        _server->addUser(bob, QStringLiteral("secret"), QStringLiteral("Bob"));
        _server->capabilities().insert(QStringLiteral("theming"),
                                       QJsonObject{{QStringLiteral("color"), headerColour.name()},
                                                   {QStringLiteral("color-text"), QStringLiteral("#ffffff")}});
        _server->capabilities().insert(QStringLiteral("user_status"),
                                       QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("supports_emoji"), true}});
        _server->capabilities().insert(QStringLiteral("notifications"),
                                       QJsonObject{{QStringLiteral("ocs-endpoints"), QJsonArray{QStringLiteral("list")}}});
        // Gives alice a status on the server, so the dot on her avatar appears. windowScreenshots
        // waits for it, and signedOutAccountOffersToLogIn needs it there first to see it vanish.
        _server->userStatus(alice) = QJsonObject{{QStringLiteral("status"), QStringLiteral("online")},
                                                 {QStringLiteral("message"), QStringLiteral("Planning")},
                                                 {QStringLiteral("icon"), QStringLiteral("🗓")}};
        _server->activities().setNotifications(alice, QJsonArray{actionNotification()});
        _server->unifiedSearch().setProviders({QJsonObject{{QStringLiteral("id"), QStringLiteral("files")},
                                                           {QStringLiteral("name"), QStringLiteral("Files")},
                                                           {QStringLiteral("order"), 0}}});
        // The page is tied to the term "plans", the very word that the search test types. With
        // another word there the two titles would not be found.
        _server->unifiedSearch().setPage(QStringLiteral("files"), QStringLiteral("plans"), -1, searchPage());

        _folders = std::make_unique<FolderMan>();
        // Keeps real syncs from mixing in: the progress shown in windowScreenshots is emitted by
        // the test itself, and a resumed folder can be seen waiting for its run.
        _folders->setSyncEnabled(false);
        _engine = std::make_unique<QQmlApplicationEngine>();
        QmlWarningGuard guard(_engine.get());
        // The engine and the QML types have to be in place before create() loads the window
        // further down.
        tray()->setTrayEngine(_engine.get());
        registerTrayQmlTypes();

        _alice = addAccount(alice);
        _bob = addAccount(bob);
        // The tests take alice for the current user: her account owns the folder, the notification
        // and the status. A test that switches to bob has to switch back.
        UserModel::instance()->setCurrentUserId(UserModel::instance()->findUserIdForAccount(_alice));

        QDir().mkpath(_dir.filePath(QStringLiteral("Documents")));
        FolderDefinition def;
        def.alias = QStringLiteral("Documents");
        // The tests append bare file names to the folder's path, as in path() + "notes.txt", and
        // so rely on it ending with a slash.
        def.localPath = FolderDefinition::prepareLocalPath(_dir.filePath(QStringLiteral("Documents")));
        def.journalPath = QStringLiteral(".sync_test.db");
        def.targetPath = QStringLiteral("/");
        _folder = _folders->addFolder(_alice, def);
        QVERIFY(_folder);

        // Created as the pop-up beside a tray icon.
        DesktopSession::setSystemTrayCheck([] { return true; });
        tray()->create();
        // The pretended tray icon lasts just for the creation of the window. Afterwards a test
        // gets the default check, unless it installs its own as the pop-up row of
        // losingFocusHidesOnlyThePopUp does.
        DesktopSession::setSystemTrayCheck({});
        _window = tray()->trayWindow();
        QVERIFY(_window);
        QVERIFY(!_window->isVisible());
        // The notification is fetched over the network, so its row arrives later. Waiting here
        // lets the tests start from a list with a known content.
        QTRY_COMPARE(currentUser()->getActivityModel()->rowCount(), 1);
    }

    void cleanupTestCase()
    {
        tray()->hideWindow();
        AccountManager::instance()->deleteAccount(_alice);
        // Bob is already gone when the last test has run, but still there when just some of the
        // tests were chosen on the command line.
        if (_bob)
            AccountManager::instance()->deleteAccount(_bob);
        // Released here rather than with the other members, so that the folder is gone before the
        // temporary directory below it is removed.
        _folders.reset();
    }

    void cleanup()
    {
        // Runs after a failed test too, so the next one starts with a hidden window and the
        // default tray check even if the test before it stopped half way.
        tray()->hideWindow();
        DesktopSession::setSystemTrayCheck({});
    }

    // The header in the server's colours, a notification with its action, a sync on its way.
    void windowScreenshots_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void windowScreenshots()
    {
        QFETCH(bool, dark);
        QmlWarningGuard guard(_engine.get());
        // Lives until the end of the test, so the dark palette covers both the rendering and the
        // later comparison with the window colour. It is made before the window is shown. The
        // light row leaves the pointer null and takes the palette as it is.
        std::unique_ptr<DarkPalette> palette(dark ? new DarkPalette : nullptr);
        show();

        // Four new files of 4,000,000 bytes make 16,000,000 in total. The first is complete and
        // the second has 1,000,000 done, which gives 5,000,000 bytes, or a little over 31 percent.
        // One finished file and one under way are what the line "Syncing file 2 of 4" below stands
        // for.
        ProgressInfo progress;
        QVector<SyncFileItem> items(4);
        for (int i = 0; i < items.size(); ++i) {
            items[i]._file = QStringLiteral("report-%1.pdf").arg(i);
            items[i]._instruction = FsWalkEnums::FSWALK_INSTRUCTION_NEW;
            items[i]._size = 4000000;
            progress.adjustTotalsForFile(items[i]);
        }
        progress.setProgressComplete(items[0]);
        progress.setProgressItem(items[1], 1000000);
        Q_EMIT _folder->progressInfo(progress);

        QCOMPARE(item(QStringLiteral("currentAccountName"))->property("text").toString(), currentUser()->name());
        QTRY_VERIFY(shown(QStringLiteral("syncProgressBar")));
        QCOMPARE(item(QStringLiteral("syncStatusLine"))->property("text").toString(), QStringLiteral("Syncing file 2 of 4"));
        const QStringList texts = TrayQml::visibleTexts(_window);
        for (const QString &text : {QStringLiteral("Carol shared \"Plans\" with you"), QStringLiteral("Accept")})
            QVERIFY2(texts.contains(text), qPrintable(texts.join(QLatin1String(" | "))));
        QTRY_VERIFY(shown(QStringLiteral("currentAccountStatusIndicator")));

        const QImage image = grab();
        // The bar's fill stands out from the window in either palette.
        QQuickItem *fill = item(QStringLiteral("syncProgressFill"));
        QVERIFY(fill && fill->width() > 0);
        // Scene coordinates serve directly as pixel positions in the picture, which holds while
        // one unit of the scene is one pixel on the screen.
        const QColor filled = image.pixelColor(fill->mapToScene(QPointF(fill->width() / 2, fill->height() / 2)).toPoint());
        const QColor window = QApplication::palette().color(QPalette::Window);
        // Lightness runs from 0 to 255, and the difference has to exceed 80. With a window at 240
        // a fill at 150 passes, being 90 apart, and one at 170 fails with 70. Taking the absolute
        // value lets the same rule serve the dark palette, where the fill is the lighter of the
        // two.
        QVERIFY2(qAbs(filled.lightness() - window.lightness()) > 80, qPrintable(filled.name() + QLatin1Char(' ') + window.name()));
        // The free space right of the account button.
        QQuickItem *button = item(QStringLiteral("currentAccountButton"));
        const QPointF spot = button->mapToScene(QPointF(button->width() + 4, button->height() / 2));
        // Saved before the colour is compared, so a failed comparison still leaves a picture to
        // look at.
        QVERIFY(saveScreenshot(image, dark ? QStringLiteral("tray-window-dark") : QStringLiteral("tray-window-light")));
        QCOMPARE(image.pixelColor(spot.toPoint()), headerColour);
    }

    // A row of the user's own synced file opens that file through the tray, not by itself.
    void ownFileActivityOpensTheLocalFile()
    {
        QmlWarningGuard guard(_engine.get());
        // The file has to exist on disk, since the canonical path compared at the end is empty for
        // a missing file.
        QFile file(_folder->path() + QStringLiteral("agenda.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        Activity mine;
        mine.id = 11;
        mine.type = Activity::ActivityType;
        mine.subject = QStringLiteral("You changed agenda.txt");
        mine.dateTime = QDateTime::currentDateTimeUtc();
        mine.accName = _alice->account()->displayName();
        // The row names its file by folder alias and a path relative to that folder; the tray has
        // to turn the two into the local path expected below.
        mine.folder = _folder->alias();
        mine.file = QStringLiteral("agenda.txt");
        mine.objectType = QStringLiteral("files");
        mine.isCurrentUserFileActivity = true;
        currentUser()->getActivityModel()->addSyncFileItemToActivityList(mine);
        show();

        QQuickItem *row = nullptr;
        QTRY_VERIFY(row = activityRow(mine.subject));
        // Set up after the window is shown and right before the click, so the list holds what this
        // click opened. The comparison covers the whole list: a second opening of the same file,
        // by the row itself, would make it fail.
        UrlRecorder urls;
        // Hits the row left of its middle: in a row 400 wide the click lands at 160.
        QTest::mouseClick(_window, Qt::LeftButton, {}, row->mapToScene(QPointF(row->width() * 0.4, row->height() / 2)).toPoint());
        // Compared with the canonical path, in which symbolic links are resolved, as the temporary
        // directory may itself lie behind one.
        QCOMPARE(urls.opened, (QList<QUrl>{QUrl::fromLocalFile(QFileInfo(file.fileName()).canonicalFilePath())}));
    }

    // A reply the server refuses leaves the field with its text and says so on the row; the
    // next try that the server accepts shows the sent reply instead.
    void refusedChatReplyKeepsTheField()
    {
        QmlWarningGuard guard(_engine.get());
        const Activity chat = chatNotification(21, QStringLiteral("Dana wrote in Planning"), QStringLiteral("Lunch at noon?"),
                                               QStringLiteral("tok"), QStringLiteral("9"), _alice->account()->displayName());
        ActivityListModel *model = currentUser()->getActivityModel();
        QQuickItem *row = nullptr;
        QQuickItem *field = nullptr;
        openReplyField(chat, &row, &field);
        QVERIFY(field);

        // The refusal is bound to the method and to the path that ends in this chat's token, so
        // other requests of the client are answered as usual in the meantime.
        ServerFault refused;
        refused.method = "POST";
        refused.path = QStringLiteral("/ocs/v2.php/apps/confab/api/v1/chat/tok");
        refused.status = 403;
        _server->addFault(refused);
        field->setProperty("text", QStringLiteral("Yes, see you"));
        QMetaObject::invokeMethod(field, "sendReplyMessage");
        QQuickItem *error = TrayQml::findItem(row, QStringLiteral("replyError"));
        QTRY_VERIFY(error->isVisible());
        QCOMPARE(error->property("text").toString(), QStringLiteral("The reply could not be sent."));
        QVERIFY(field->isVisible());
        QVERIFY(field->isEnabled());
        // The field has to be visible, enabled and unchanged, so that the user can send again
        // without typing anew. The second try below depends on it, as it sends without setting the
        // text.
        QCOMPARE(field->property("text").toString(), QStringLiteral("Yes, see you"));
        QVERIFY(saveScreenshot(grab(), QStringLiteral("tray-chat-reply-refused")));

        _server->clearFaults();
        QMetaObject::invokeMethod(field, "sendReplyMessage");
        QTRY_COMPARE(TrayQml::findItem(row, QStringLiteral("sentReply"))->property("text").toString(), QStringLiteral("Yes, see you"));
        QVERIFY(!error->isVisible());
        QVERIFY(saveScreenshot(grab(), QStringLiteral("tray-chat-reply-sent")));
        // The model outlives the test, so the row is taken out again; otherwise it would still be
        // listed in the tests that follow.
        model->removeActivityFromActivityList(chat);
    }

    // The field waits while its reply is on its way, and only for it: when the user reports the
    // reply to its message over (sent, refused or its row gone), the field is back with its text.
    void chatReplyFieldWaitsUntilItsReplyIsOver()
    {
        QmlWarningGuard guard(_engine.get());
        const Activity chat = chatNotification(22, QStringLiteral("Erin wrote in Budget"), QStringLiteral("Numbers are in"),
                                               QStringLiteral("budget"), QStringLiteral("12"), _alice->account()->displayName());
        ActivityListModel *model = currentUser()->getActivityModel();
        QQuickItem *row = nullptr;
        QQuickItem *field = nullptr;
        openReplyField(chat, &row, &field);
        QVERIFY(field);

        ServerFault held;
        held.method = "POST";
        held.path = QStringLiteral("/ocs/v2.php/apps/confab/api/v1/chat/budget");
        // The server takes the request but does not answer, so the reply stays under way for as
        // long as the test needs. The end of the wait is then signalled by hand.
        held.delivery.mode = ReplyDelivery::Mode::NoReply;
        _server->addFault(held);
        field->setProperty("text", QStringLiteral("Thanks"));
        QMetaObject::invokeMethod(field, "sendReplyMessage");
        // Checked at once and without waiting: the field has to be locked by the time the send
        // call returns, or a second reply could be sent meanwhile.
        QVERIFY(!field->isEnabled());

        // Each of these two signals matches in one half only: the right conversation with message
        // 11 instead of 12, then message 12 in another conversation. Neither may release the
        // field; the third signal, with both halves right, does.
        Q_EMIT currentUser()->replyMessageFinished(QStringLiteral("budget"), QStringLiteral("11"));
        Q_EMIT currentUser()->replyMessageFinished(QStringLiteral("other"), QStringLiteral("12"));
        QVERIFY(!field->isEnabled());
        Q_EMIT currentUser()->replyMessageFinished(QStringLiteral("budget"), QStringLiteral("12"));
        QVERIFY(field->isEnabled());
        QCOMPARE(field->property("text").toString(), QStringLiteral("Thanks"));
        _server->clearFaults();
        model->removeActivityFromActivityList(chat);
    }

    // A conflict row shows its whole text beside nothing that would squeeze it: the action
    // button lies below it.
    void conflictRowShowsItsWholeText()
    {
        QmlWarningGuard guard(_engine.get());
        Activity conflict;
        conflict.id = 31;
        conflict.type = Activity::SyncFileItemType;
        conflict.syncFileItemStatus = SyncFileItem::Conflict;
        // The row is looked up by this file name, while the long subject is the text that has to
        // fit into the information line.
        conflict.message = QStringLiteral("budget.ods");
        conflict.subject = QStringLiteral("Conflict: Server version downloaded, local copy renamed and not uploaded.");
        conflict.file = QStringLiteral("budget.ods");
        conflict.folder = _folder->alias();
        conflict.dateTime = QDateTime::currentDateTimeUtc();
        conflict.accName = _alice->account()->displayName();
        ActivityLink resolve;
        resolve.label = QStringLiteral("Resolve conflict");
        resolve.verb = "FIX_CONFLICT_LOCALLY";
        resolve.primary = true;
        conflict.links = {resolve};
        ActivityListModel *model = currentUser()->getActivityModel();
        model->addSyncFileItemToActivityList(conflict);
        show();
        QQuickItem *row = nullptr;
        QTRY_VERIFY(row = activityRow(conflict.message));
        QQuickItem *info = TrayQml::findItem(row, QStringLiteral("activityInfo"));
        QVERIFY(info && info->isVisible());
        QCOMPARE(info->property("text").toString(), conflict.subject);
        // A text item reports itself as truncated when it had to cut or elide its content.
        // Comparing the text property alone would not show that, since it keeps the full string
        // either way.
        QVERIFY(!info->property("truncated").toBool());
        QQuickItem *button = TrayQml::findItem(row, QStringLiteral("activityActionButton"));
        QVERIFY(button && button->isVisible());
        // Compares the button's top edge with the text's bottom edge in scene coordinates. For a
        // text that starts at 100 and is 40 high, the button has to start at 140 or below.
        QVERIFY(button->mapToScene(QPointF(0, 0)).y() >= info->mapToScene(QPointF(0, info->height())).y());
        QVERIFY(saveScreenshot(grab(), QStringLiteral("tray-conflict-row")));
        model->removeActivityFromActivityList(conflict);
    }

    // The badge on the header's folder button follows the folders, not only the connection.
    void folderBadgeFollowsTheFolders()
    {
        QmlWarningGuard guard(_engine.get());
        show();
        // Reads the image source anew on each call, so the waiting comparisons below see the badge
        // change.
        const auto badge = [this] { return item(QStringLiteral("folderStateImage"))->property("source").toUrl(); };
        // Each step expects another badge than the step before, so no comparison can pass on a
        // leftover one. The order also ends with a connected account and a folder that is not
        // paused, as accountMenuListsTheUsers requires of the folder.
        _folder->setSyncPaused(true);
        QTRY_COMPARE(badge(), Theme::instance()->syncStatusPause());
        _folder->setSyncPaused(false); // waits for its run
        QTRY_COMPARE(badge(), Theme::instance()->syncStatusRunning());
        _alice->setState(AccountState::Disconnected);
        QTRY_COMPARE(badge(), Theme::instance()->folderOffline());
        _alice->setState(AccountState::Connected);
        QTRY_COMPARE(badge(), Theme::instance()->syncStatusOk());
    }

    // A signed-out account is no network problem: the strip says so and logs in from there,
    // also when the server refused the password and the login window was closed. Either way
    // the avatar loses its status dot, as the status is the server's.
    void signedOutAccountOffersToLogIn_data()
    {
        QTest::addColumn<int>("state");
        QTest::newRow("logged out") << int(AccountState::SignedOut);
        QTest::newRow("password refused") << int(AccountState::AskingCredentials);
    }
    void signedOutAccountOffersToLogIn()
    {
        QFETCH(int, state);
        QmlWarningGuard guard(_engine.get());
        // The last connection check had succeeded: the refusal came later.
        _alice->checkConnectivity();
        // Waits for the check to finish before the state is changed by hand; a result arriving
        // later could overwrite that state.
        QTRY_COMPARE(_alice->connectionStatus(), ConnectionValidator::Connected);
        show();
        // The dot has to be seen first, otherwise its absence further down would prove nothing.
        QTRY_VERIFY(shown(QStringLiteral("currentAccountStatusIndicator")));
        _alice->setState(AccountState::State(state));
        QTRY_COMPARE(item(QStringLiteral("syncStatusLine"))->property("text").toString(), QStringLiteral("Signed out"));
        QVERIFY(shown(QStringLiteral("logInButton")));
        QVERIFY(!shown(QStringLiteral("syncNowButton")));
        QVERIFY(!shown(QStringLiteral("currentAccountStatusIndicator")));
        QVERIFY(saveScreenshot(grab(), state == AccountState::SignedOut ? QStringLiteral("tray-window-signed-out")
                                                                         : QStringLiteral("tray-window-password-refused")));
        // The button is pressed for the logged-out account alone. For the refused password the
        // test goes no further than seeing that the button is offered.
        if (state == AccountState::SignedOut) {
            click(QStringLiteral("logInButton"));
            QTRY_VERIFY(!_alice->isSignedOut());
        }
        // Back to connected for the tests that follow, with a wait until the strip has noticed.
        _alice->setState(AccountState::Connected);
        QTRY_VERIFY(!shown(QStringLiteral("logInButton")));
    }

    // Which rows are the user's own comes from the server: the tray opens documents, never
    // what the desktop would run.
    void openingALocalPathRefusesWhatWouldRun_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("opened");
        // The first two rows have the same harmless contents and a text name, so the execute bit
        // alone decides between them. The last two lack that bit and have to be refused for what
        // kind of file they are.
        QTest::newRow("document") << "notes.txt" << QByteArray("plain words\n") << false << true;
        QTest::newRow("execute bit") << "run.txt" << QByteArray("plain words\n") << true << false;
        QTest::newRow("launcher") << "app.desktop" << QByteArray("[Desktop Entry]\nExec=true\n") << false << false;
        QTest::newRow("script") << "setup.sh" << QByteArray("#!/bin/sh\ntrue\n") << false << false;
    }
    void openingALocalPathRefusesWhatWouldRun()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, contents);
        QFETCH(bool, executable);
        QFETCH(bool, opened);
        QFile file(_folder->path() + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();
        if (executable)
            QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
        // Made after the file is written and just before the call. A refusal shows as an empty
        // list, since nothing is handed to the desktop.
        UrlRecorder urls;
        tray()->openLocalPath(file.fileName());
        QCOMPARE(urls.opened.size(), opened ? 1 : 0);
        // The folder is shared by the whole run, so the file is removed again.
        QVERIFY(file.remove());
    }

    void losingFocusHidesOnlyThePopUp_data()
    {
        QTest::addColumn<bool>("popUp");
        QTest::newRow("pop-up") << true;
        QTest::newRow("normal window") << false;
    }
    void losingFocusHidesOnlyThePopUp()
    {
        QFETCH(bool, popUp);
        QmlWarningGuard guard(_engine.get());
        // The pop-up row pretends that there is a tray. The other row installs nothing and counts
        // on the default check leading to a normal window; the comparison below stops the test
        // early on a desktop where it does not.
        if (popUp)
            DesktopSession::setSystemTrayCheck([] { return true; });
        QCOMPARE(tray()->useNormalWindow(), !popUp);
        show();
        QTRY_VERIFY(_window->isActive());

        // A second window of the same application takes the focus. The first wait makes sure the
        // tray window had it before, as it could not lose it otherwise.
        QWindow elsewhere;
        elsewhere.show();
        elsewhere.requestActivate();
        QTRY_VERIFY(!_window->isActive());
        QCOMPARE(_window->isVisible(), !popUp);
        QCOMPARE(tray()->isOpen(), !popUp);
    }

    void accountMenuListsTheUsers()
    {
        QmlWarningGuard guard(_engine.get());
        show();
        click(QStringLiteral("currentAccountButton"));
        QTRY_VERIFY(popupOpen(QStringLiteral("accountMenu")));
        const QString bobName = UserModel::instance()->user(UserModel::instance()->findUserIdForAccount(_bob))->name();
        // The wording follows the present state, so the check does not depend on what earlier
        // tests did to the folders.
        const QString pauseText = tray()->syncIsPaused() ? QStringLiteral("Resume sync for all") : QStringLiteral("Pause sync for all");
        const QStringList texts = popupTexts(QStringLiteral("accountMenu"));
        for (const QString &text : {currentUser()->name(), bobName, QStringLiteral("Add account"), pauseText,
                                    QStringLiteral("Settings"), QStringLiteral("Exit")})
            QVERIFY2(texts.contains(text), qPrintable(texts.join(QLatin1String(" | "))));
        QVERIFY(saveScreenshot(grab(), QStringLiteral("tray-account-menu")));

        // The pause entry pauses every folder, and its text follows when the menu opens again.
        QVERIFY(!_folder->syncPaused());
        click(QStringLiteral("syncPauseButton"));
        QVERIFY(_folder->syncPaused());
        // The menu has to be fully gone before the button is clicked again, or the click could
        // meet the closing popup instead of opening a new one.
        QTRY_VERIFY(popupClosed(QStringLiteral("accountMenu")));
        click(QStringLiteral("currentAccountButton"));
        QTRY_VERIFY(popupOpen(QStringLiteral("accountMenu")));
        QVERIFY(popupTexts(QStringLiteral("accountMenu")).contains(QStringLiteral("Resume sync for all")));
        // The second press resumes the folder, so the test leaves it as it found it.
        click(QStringLiteral("syncPauseButton"));
        QVERIFY(!_folder->syncPaused());
        QTRY_VERIFY(popupClosed(QStringLiteral("accountMenu")));
        click(QStringLiteral("currentAccountButton"));
        QTRY_VERIFY(popupOpen(QStringLiteral("accountMenu")));

        // Choosing the other line switches the current user and closes the menu.
        QQuickItem *bobLine = nullptr;
        // Looked up by object name among the window's QObject children, which may include lines
        // that are not on show. Visibility and bob's name together pick the line to click.
        for (QQuickItem *line : _window->findChildren<QQuickItem *>(QStringLiteral("userLine"))) {
            if (line->isVisible() && TrayQml::visibleTexts(line).contains(bobName))
                bobLine = line;
        }
        QVERIFY(bobLine);
        QTest::mouseClick(_window, Qt::LeftButton, {}, bobLine->mapToScene(QPointF(20, bobLine->height() / 2)).toPoint());
        QTRY_COMPARE(currentUser()->accountState().data(), _bob);
        QTRY_VERIFY(popupClosed(QStringLiteral("accountMenu")));
        QCOMPARE(item(QStringLiteral("currentAccountName"))->property("text").toString(), currentUser()->name());
        // Restores alice, whom the tests after this one take for the current user.
        UserModel::instance()->setCurrentUserId(UserModel::instance()->findUserIdForAccount(_alice));
    }

    // Without apps the button opens the server; with apps it opens their menu, the chat left out.
    void appsButton_data()
    {
        QTest::addColumn<QStringList>("apps");
        QTest::newRow("no apps") << QStringList{};
        QTest::newRow("apps and chat") << QStringList{"files", "calendar", "confab"};
    }
    void appsButton()
    {
        QFETCH(QStringList, apps);
        QmlWarningGuard guard(_engine.get());
        UrlRecorder urls;
        QJsonArray navigation;
        for (const QString &id : apps) {
            // Each icon is served by the test server, so the menu's images load from a real
            // address. The names are the ids with a capital first letter: "calendar" becomes
            // "Calendar", which the menu texts are compared with.
            const QString icon = QStringLiteral("/apps/%1/img/app.svg").arg(id);
            _server->addStaticFile(icon, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"><rect width=\"16\" height=\"16\"/></svg>",
                                   "image/svg+xml");
            navigation.append(QJsonObject{{QStringLiteral("id"), id},
                                          {QStringLiteral("name"), QString(id.at(0).toUpper() + id.mid(1))},
                                          {QStringLiteral("href"), QString(_server->url().toString() + QStringLiteral("/apps/%1/").arg(id))},
                                          {QStringLiteral("icon"), QString(_server->url().toString() + icon)}});
        }
        _server->setNavigationApps(navigation);
        _alice->fetchNavigationApps();
        // One entry less than the server lists, as the chat gets a button of its own: three apps
        // give two rows. Without apps the difference would be -1, and the maximum turns it into 0.
        QTRY_COMPARE(UserAppsModel::instance()->rowCount(), std::max(0, int(apps.size()) - 1));
        show();
        QCOMPARE(shown(QStringLiteral("parleyButton")), !apps.isEmpty());

        click(QStringLiteral("appsButton"));
        if (apps.isEmpty()) {
            QCOMPARE(urls.opened, (QList<QUrl>{_alice->account()->url()}));
            QVERIFY(!popupOpen(QStringLiteral("appsMenu")));
            // This row has set no apps, so there is nothing to take back at the end.
            return;
        }
        QTRY_VERIFY(popupOpen(QStringLiteral("appsMenu")));
        QCOMPARE(popupTexts(QStringLiteral("appsMenu")), (QStringList{"Files", "Calendar"}));
        // The second entry, after "Files". Until the menu has been laid out the entries may share
        // one position, so the test waits for a y above 0 before it clicks; otherwise the click
        // could hit the first entry.
        QQuickItem *calendar = _window->findChildren<QQuickItem *>(QStringLiteral("appEntry")).at(1);
        QCOMPARE(calendar->property("text").toString(), QStringLiteral("Calendar"));
        QTRY_VERIFY(calendar->y() > 0); // laid out below the first entry
        QTest::mouseClick(_window, Qt::LeftButton, {}, calendar->mapToScene(QPointF(calendar->width() / 2, calendar->height() / 2)).toPoint());
        QCOMPARE(urls.opened, (QList<QUrl>{QUrl(_server->url().toString() + QStringLiteral("/apps/calendar/"))}));
        QTRY_VERIFY(popupClosed(QStringLiteral("appsMenu")));

        // The apps are taken back and the empty model awaited, so that later tests find the server
        // without apps again.
        _server->setNavigationApps({});
        _alice->fetchNavigationApps();
        QTRY_COMPARE(UserAppsModel::instance()->rowCount(), 0);
    }

    // Without group vaults the folder button opens the local folder at once.
    void foldersButtonOpensTheLocalFolder()
    {
        QmlWarningGuard guard(_engine.get());
        UrlRecorder urls;
        show();
        click(QStringLiteral("openLocalFolderButton"));
        QCOMPARE(urls.opened, (QList<QUrl>{QUrl::fromLocalFile(_folder->path())}));
    }

    void searchShowsPlaceholdersThenResults()
    {
        QmlWarningGuard guard(_engine.get());
        show();
        QVERIFY(shown(QStringLiteral("syncStatus")) && shown(QStringLiteral("trayActivityList")));
        QQuickItem *field = item(QStringLiteral("unifiedSearchField"));
        field->forceActiveFocus();
        // Typed key by key, as a user would, so the term grows through the field's own handling of
        // input.
        for (const char key : {'p', 'l', 'a', 'n', 's'})
            QTest::keyClick(_window, key);
        QCOMPARE(currentUser()->getUnifiedSearchResultsListModel()->searchTerm(), QStringLiteral("plans"));
        // The clock has not moved since the last key, so the search has not gone out and the
        // placeholders cannot be replaced too early. That makes this state one that can be checked
        // without a race.
        QVERIFY(shown(QStringLiteral("unifiedSearchSkeleton")));
        QVERIFY(!shown(QStringLiteral("syncStatus")) && !shown(QStringLiteral("trayActivityList")));
        QVERIFY(!shown(QStringLiteral("unifiedSearchNothingFound")));

        // Moves past the delay after typing, which sends the search. The answer still comes over
        // the network, hence the wait for the results.
        _clock->advance(1s);
        QTRY_VERIFY(shown(QStringLiteral("unifiedSearchResults")));
        QVERIFY(!shown(QStringLiteral("unifiedSearchSkeleton")));
        const QStringList texts = TrayQml::visibleTexts(_window);
        for (const QString &text : {QStringLiteral("Files"), QStringLiteral("Plans.odt"), QStringLiteral("Plans for the summer.md")})
            QVERIFY2(texts.contains(text), qPrintable(texts.join(QLatin1String(" | "))));
        QVERIFY(saveScreenshot(grab(), QStringLiteral("tray-window-search")));

        click(QStringLiteral("clearIcon"));
        QVERIFY(currentUser()->getUnifiedSearchResultsListModel()->searchTerm().isEmpty());
        QTRY_VERIFY(shown(QStringLiteral("syncStatus")) && shown(QStringLiteral("trayActivityList")));
        QVERIFY(!shown(QStringLiteral("unifiedSearchResults")) && !shown(QStringLiteral("unifiedSearchSkeleton")));
        // The rows are back as they were, the notification's message line too.
        QQuickItem *row = activityRow(QStringLiteral("Carol shared \"Plans\" with you"));
        QVERIFY(row);
        QTRY_VERIFY2(TrayQml::visibleTexts(row).contains(QStringLiteral("Accept the share to sync it")),
                     qPrintable(TrayQml::visibleTexts(row).join(QLatin1String(" | "))));
        QVERIFY(saveScreenshot(grab(), QStringLiteral("tray-window-search-cleared")));
    }

    void showingTheWindowClosesDrawersAndMenus()
    {
        QmlWarningGuard guard(_engine.get());
        show();
        // Functions written in QML without declared types take their arguments as QVariant, so the
        // number has to be passed as one for the call to be found.
        QMetaObject::invokeMethod(_window, "openUserStatusDrawer", Q_ARG(QVariant, 0));
        QTRY_VERIFY(popupOpen(QStringLiteral("userStatusDrawer")));
        QVERIFY(_window->findChild<QObject *>(QStringLiteral("userStatusSelectorModel")));
        QVERIFY(saveScreenshot(grab(), QStringLiteral("tray-user-status-drawer")));
        tray()->hideWindow();
        // The drawer goes as soon as the window is hidden, so it cannot flash up when the window
        // is shown again.
        QTRY_VERIFY(!child(QStringLiteral("userStatusDrawer"))->property("visible").toBool());

        show();
        // Registered so that the signal spy can record the page argument, which is read back from
        // it below.
        qRegisterMetaType<Systray::FileDetailsPage>();
        QSignalSpy pages(tray(), &Systray::showFileDetailsPage);
        const QString path = _folder->path() + QStringLiteral("notes.txt");
        QFile local(path);
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write("minutes");
        local.close();
        FileTree::Error error;
        // The file exists on both sides, with the same name and contents in the local folder and
        // in alice's tree on the server.
        _server->tree(alice)->writeFile(QStringLiteral("notes.txt"), "minutes", 1700000000, &error);
        tray()->presentShareViewInTray(path);
        QTRY_VERIFY(popupOpen(QStringLiteral("fileDetailsDrawer")));
        QCOMPARE(pages.count(), 1);
        QCOMPARE(pages.first().at(0).toString(), path);
        QCOMPARE(pages.first().at(1).value<Systray::FileDetailsPage>(), Systray::FileDetailsPage::Sharing);
        // The view has slid to the sharing page.
        QObject *swipe = child(QStringLiteral("swipeView"));
        QVERIFY(swipe);
        // The sharing page is reached when the view has scrolled to the page's own x position.
        // Both values are read again on each attempt, since the slide takes some time.
        QTRY_COMPARE(swipe->property("contentItem").value<QObject *>()->property("contentX").toReal(),
                     child(QStringLiteral("shareView"))->property("x").toReal());
        QVERIFY(saveScreenshot(grab(), QStringLiteral("tray-file-details-drawer")));

        // Menus opened while the window is up close when it is shown again.
        QMetaObject::invokeMethod(child(QStringLiteral("accountMenu")), "open");
        // Opened by calls instead of clicks, so that both menus are up at the same time.
        QMetaObject::invokeMethod(child(QStringLiteral("appsMenu")), "open");
        QTRY_VERIFY(popupOpen(QStringLiteral("accountMenu")) && popupOpen(QStringLiteral("appsMenu")));
        tray()->hideWindow();
        show();
        // Goes through the two drawers as well, and waits for each to be invisible, which includes
        // the end of its closing transition.
        for (const char *name : {"accountMenu", "appsMenu", "fileDetailsDrawer", "userStatusDrawer"})
            QTRY_VERIFY2(!child(QLatin1String(name))->property("visible").toBool(), name);
    }

    void eachLockErrorOpensOneMessageBox()
    {
        QmlWarningGuard guard(_engine.get());
        // No box may be left from earlier, as the count of two below has to come from the two
        // errors alone.
        QCOMPARE(visibleMessageBoxes().size(), 0);
        Q_EMIT _alice->account()->lockFileError(QStringLiteral("File notes.txt is already locked by Bob."));
        Q_EMIT _bob->account()->lockFileError(QStringLiteral("Unlock operation on plans.odt failed with error Forbidden"));
        // One error from each account has to give one box each: a single box would mean that an
        // account is not connected to the tray, more than two that an error is shown twice.
        QTRY_COMPARE(visibleMessageBoxes().size(), 2);
        QStringList texts;
        for (QMessageBox *box : visibleMessageBoxes()) {
            QCOMPARE(box->windowTitle(), QStringLiteral("Vantora"));
            texts.append(box->text());
        }
        // The order of the top-level widgets is not fixed, so the texts are sorted before they are
        // compared as a list.
        texts.sort();
        QCOMPARE(texts, (QStringList{"File notes.txt is already locked by Bob.", "Unlock operation on plans.odt failed with error Forbidden"}));

        // Answered, the dialogs go away.
        for (QMessageBox *box : visibleMessageBoxes())
            box->accept();
        // Closing the boxes is not enough: the dialog objects behind them have to be destroyed
        // too, or they would pile up in the window with each error.
        QTRY_COMPARE(_window->findChildren<QObject *>(QStringLiteral("errorMessageDialog")).size(), 0);
    }

    // Last: it takes the second account away.
    void serverLineAlsoWithOneAccount()
    {
        QmlWarningGuard guard(_engine.get());
        show();
        QVERIFY(shown(QStringLiteral("currentAccountServer")));
        QCOMPARE(item(QStringLiteral("currentAccountServer"))->property("text").toString(), currentUser()->server());
        AccountManager::instance()->deleteAccount(_bob);
        // Cleared at once, as the account state is no longer there to be used and cleanupTestCase
        // checks this pointer.
        _bob = nullptr;
        QTRY_COMPARE(UserModel::instance()->rowCount(), 1);
        // The line was visible before the account went, so a check made too early would pass
        // without meaning anything. Pending events are handled first to let the window react to
        // the shorter list.
        QCoreApplication::processEvents();
        QVERIFY(shown(QStringLiteral("currentAccountServer")));
        QCOMPARE(item(QStringLiteral("currentAccountServer"))->property("text").toString(), currentUser()->server());
        QVERIFY(shown(QStringLiteral("currentAccountName")));
        QVERIFY(saveScreenshot(grab(), QStringLiteral("tray-window-one-account")));
    }
};

// Creates the application object before the tests run. The message boxes and the palette need a
// QApplication, not just a plain core one.
QTEST_MAIN(TestTrayWindow)
#include "testtraywindow.moc"
