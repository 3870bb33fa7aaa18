// SPDX-License-Identifier: GPL-2.0-or-later
// The tray controller: the overall status shown by the tray icon, clicks, the settings window
// toggle and notifications, with a notification service of our own on a private bus.
#include "account.h"
#include "accountmanager.h"
#include "folder.h"
#include "folderman.h"
#include "logcapture.h"
#include "logger.h"
#include "manualclock.h"
#include "notificationrecorder.h"
#include "progressdispatcher.h"
#include "scriptedprompt.h"
#include "skarvelsetupwizard.h"
#include "skarvelwizard.h"
#include "skarvelgui.h"
#include "systray.h"
#include "theme.h"
#include "urlrecorder.h"
#include "user.h"
#include "userappsmodel.h"
#include "usermodel.h"

#include <QJsonDocument>
#include <QQmlContext>

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

using namespace SKV;
using namespace SKV::Test;

using AccountSummary = skarvelGui::AccountSummary;
using FolderSummary = skarvelGui::FolderSummary;
// QTest columns and QFETCH store their values in QVariant. Once the element types are declared, Qt
// handles QVector of them by itself.
Q_DECLARE_METATYPE(AccountSummary)
Q_DECLARE_METATYPE(FolderSummary)

namespace {
AccountState *addAccount(const QString &user)
{
    AccountPtr account = AccountManager::createAccount();
    account->setUrl(QUrl(QStringLiteral("https://%1.example").arg(user)));
    account->setDavUser(user);
    return AccountManager::instance()->addAccount(account);
}

// Run after each test through cleanup, so that the next one begins without accounts, which several
// tests take for granted.
void removeAllAccounts()
{
    for (const AccountStatePtr &state : AccountManager::instance()->accounts())
        AccountManager::instance()->deleteAccount(state.data());
}

// The tray puts the program name before the text it is given, while computeOverallStatus returns
// the bare text. Use this only for comparing with Systray::toolTip.
QString tip(const QString &text)
{
    return QStringLiteral("Vantora: ") + text;
}
} // namespace

// One controller and one folder manager serve all tests; cleanup removes the accounts and hides
// the tray window in between. The status rules are checked as a table on plain summaries, the rest
// by driving real objects and reading what reaches the Systray. Systray, AccountManager, UserModel
// and Logger are shared instances, so what a test changes in them can reach the next one.
class TestSkarvelGui : public QObject
{
    Q_OBJECT
    skarvelGui *_gui = nullptr;
    // As in the program, the folder manager exists before the controller; it never starts a run here.
    FolderMan *_folders = nullptr;
    // Holds the local side of the folders, one subfolder for each alias, and is deleted with the
    // test object.
    QTemporaryDir _dir;

    // The alias serves three times: "a" gives the local subfolder a, the folder's name in the
    // manager and the remote path /a.
    Folder *addFolder(AccountState *state, const QString &alias)
    {
        // The local folder is created first, so that the folder manager is given a path that
        // exists.
        QDir().mkpath(_dir.filePath(alias));
        FolderDefinition def;
        def.alias = alias;
        def.localPath = FolderDefinition::prepareLocalPath(_dir.filePath(alias));
        def.targetPath = QLatin1Char('/') + alias;
        return _folders->addFolder(state, def);
    }

private Q_SLOTS:
    void initTestCase()
    {
        _folders = new FolderMan(this);
        // Switched off before any folder is added, so that a new folder cannot start a run against
        // the invented servers.
        _folders->setSyncEnabled(false);
        _gui = new skarvelGui(nullptr);
        QQmlApplicationEngine *engine = _gui->trayEngine();
        QVERIFY(engine);
        _gui->createTray();
        // The window object exists from here on, which the tests that open and hide it rely on.
        QVERIFY(Systray::instance()->trayWindow());
        // Without an account there is no user to show.
        QVERIFY(!engine->rootContext()->contextProperty(QStringLiteral("activityModel")).isValid());
    }
    void cleanupTestCase()
    {
        // The tray engine goes before exit: what only its script heap refers to would read as leaked.
        delete std::exchange(_gui, nullptr);
    }
    // QTest calls this after every test function and every data row, also after a failed one.
    void cleanup()
    {
        removeAllAccounts();
        Systray::instance()->hideWindow();
    }

    void overallStatus_data()
    {
        // The columns are the two inputs and the expected result. The icon is kept as a number so
        // that offline rows can give 0, which overallStatus does not compare.
        QTest::addColumn<QVector<AccountSummary>>("accounts");
        QTest::addColumn<QVector<FolderSummary>>("folders");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("toolTip");
        const AccountSummary connected{QStringLiteral("alice@a.example"), AccountState::Connected, {}};
        const AccountSummary down{QStringLiteral("bob@b.example"), AccountState::NetworkError,
                                  {QStringLiteral("Host not found"), QStringLiteral("Timed out")}};
        // Having no account counts as offline, with a text that asks for a sign-in.
        QTest::newRow("no account") << QVector<AccountSummary>{} << QVector<FolderSummary>{} << true << 0
                                    << QStringLiteral("Please sign in");
        // One account that is down makes the whole status offline. The text names only that
        // account, then its state, then its connection errors on a line each; the connected one is
        // left out.
        QTest::newRow("one account down")
            << QVector<AccountSummary>{connected, down} << QVector<FolderSummary>{} << true << 0
            << QStringLiteral("Disconnected from accounts:\n\nAccount bob@b.example: %1\nHost not found\nTimed out")
                   .arg(AccountState::stateString(AccountState::NetworkError));
        // A refused password looks like a log-out: only a login helps.
        for (const auto state : {AccountState::SignedOut, AccountState::AskingCredentials}) {
            // The loop makes one row for each state, and both expect the same "Signed out", though
            // AskingCredentials is a different state.
            QTest::newRow(state == AccountState::SignedOut ? "logged out" : "password refused")
                << QVector<AccountSummary>{connected, {QStringLiteral("carol@c.example"), state, {}}}
                << QVector<FolderSummary>{} << true << 0
                << QStringLiteral("Disconnected from accounts:\n\nAccount carol@c.example: Signed out");
        }
        // Being connected is not enough: without a folder nothing is synced, so the icon shows a
        // problem while offline stays false.
        QTest::newRow("connected, no folder")
            << QVector<AccountSummary>{connected} << QVector<FolderSummary>{} << false << int(SyncResult::Problem)
            << QStringLiteral("No folder is set up for synchronization");
        // As the rows use them, the folder values are name, paused, result of the last run,
        // conflicts, encrypted folders waiting, retry text, error texts, and last whether the
        // keychain is waited for. Here the pause outweighs the successful run, since no folder is
        // left that syncs.
        QTest::newRow("every folder paused")
            << QVector<AccountSummary>{connected}
            << QVector<FolderSummary>{{QStringLiteral("A"), true, SyncResult::Success, false, {}, {}, {}}} << false
            << int(SyncResult::Paused) << QStringLiteral("Account synchronization is disabled");
        // The run itself succeeded; the conflict flag alone turns the icon to a problem and
        // changes the text.
        QTest::newRow("success with conflicts")
            << QVector<AccountSummary>{connected}
            << QVector<FolderSummary>{{QStringLiteral("~/Sync"), false, SyncResult::Success, true, {}, {}, {}}} << false
            << int(SyncResult::Problem)
            << QStringLiteral("Folder ~/Sync: Sync finished with unresolved conflicts.");
        // A second device without the mnemonic: the run succeeded, but not everything is there.
        QTest::newRow("encrypted folders waiting")
            << QVector<AccountSummary>{connected}
            << QVector<FolderSummary>{{QStringLiteral("~/Sync"), false, SyncResult::Success, false, QStringLiteral("\"Secret\""), {}, {}}}
            << false << int(SyncResult::Problem)
            << QStringLiteral("Folder ~/Sync: %1\nNot synced until you enter your mnemonic: \"Secret\"")
                   .arg(FolderMan::trayTooltipStatusString(SyncResult::Success, false, false));
        // The same input as the row before except for the last flag, which changes what the user
        // is told to wait for. Entering the mnemonic would be wrong advice here.
        QTest::newRow("encrypted folders waiting for the keychain")
            << QVector<AccountSummary>{connected}
            << QVector<FolderSummary>{{QStringLiteral("~/Sync"), false, SyncResult::Success, false, QStringLiteral("\"Secret\""), {}, {}, true}}
            << false << int(SyncResult::Problem)
            << QStringLiteral("Folder ~/Sync: %1\nNot synced until the keychain answers: \"Secret\"")
                   .arg(FolderMan::trayTooltipStatusString(SyncResult::Success, false, false));
        // A file skipped until its back-off ends is not synced yet; an ignored symlink waits for nobody.
        const QString retry = QStringLiteral("1 file(s) not synced yet, next try at 12:00:25");
        // The retry text takes the place of the usual status text, and the icon keeps the problem.
        QTest::newRow("file waiting for its retry")
            << QVector<AccountSummary>{connected}
            << QVector<FolderSummary>{{QStringLiteral("~/Sync"), false, SyncResult::Problem, false, {}, retry, {}}}
            << false << int(SyncResult::Problem) << QStringLiteral("Folder ~/Sync: ") + retry;
        // One waiting folder is enough for the problem icon, even though the other one is synced.
        // Each folder has its own line, in the order given.
        QTest::newRow("waiting beside a synced folder")
            << QVector<AccountSummary>{connected}
            << QVector<FolderSummary>{{QStringLiteral("A"), false, SyncResult::Success, false, {}, {}, {}},
                                      {QStringLiteral("B"), false, SyncResult::Problem, false, {}, retry, {}}}
            << false << int(SyncResult::Problem)
            << QStringLiteral("Folder A: Last sync was successful.\nFolder B: ") + retry;
        // A paused folder beside an active one does not spoil the icon. Its result is Paused and
        // its flag is set as well, yet the text must mention the pause a single time.
        QTest::newRow("a paused folder says so once")
            << QVector<AccountSummary>{connected}
            << QVector<FolderSummary>{{QStringLiteral("A"), false, SyncResult::Success, false, {}, {}, {}},
                                      {QStringLiteral("B"), true, SyncResult::Paused, false, {}, {}, {}}}
            << false << int(SyncResult::Success)
            << QStringLiteral("Folder A: Last sync was successful.\nFolder B: Sync is paused.");
        // The error text replaces the general status text, so the user reads the cause directly in
        // the tooltip.
        QTest::newRow("failed run")
            << QVector<AccountSummary>{connected}
            << QVector<FolderSummary>{{QStringLiteral("~/Sync"), false, SyncResult::Error, false, {}, {},
                                       {QStringLiteral("Insufficient storage on the server")}}}
            << false << int(SyncResult::Error) << QStringLiteral("Folder ~/Sync: Insufficient storage on the server");
        // The result is a problem, but there is no conflict, no waiting folder, no retry and no
        // error to act on. Icon and text then both report success.
        QTest::newRow("ignored symlink")
            << QVector<AccountSummary>{connected}
            << QVector<FolderSummary>{{QStringLiteral("~/Sync"), false, SyncResult::Problem, false, {}, {}, {}}}
            << false << int(SyncResult::Success) << QStringLiteral("Folder ~/Sync: Last sync was successful.");
        // Unlike the earlier paused row, B's last result is a success and only the flag says that
        // it is paused. The expected lines come from the same helper, with its last argument
        // telling paused from active.
        QTest::newRow("two folders")
            << QVector<AccountSummary>{connected}
            << QVector<FolderSummary>{{QStringLiteral("A"), false, SyncResult::Success, false, {}, {}, {}},
                                      {QStringLiteral("B"), true, SyncResult::Success, false, {}, {}, {}}}
            << false << int(SyncResult::Success)
            << QStringLiteral("Folder A: %1\nFolder B: %2")
                   .arg(FolderMan::trayTooltipStatusString(SyncResult::Success, false, false),
                        FolderMan::trayTooltipStatusString(SyncResult::Success, false, true));
    }
    void overallStatus()
    {
        QFETCH(QVector<AccountSummary>, accounts);
        QFETCH(QVector<FolderSummary>, folders);
        QFETCH(bool, offline);
        QFETCH(int, icon);
        QFETCH(QString, toolTip);
        // The function gets everything through its arguments, so these rows need neither accounts
        // nor folders in the managers.
        const skarvelGui::TrayStatus status = skarvelGui::computeOverallStatus(accounts, folders);
        QCOMPARE(status.offline, offline);
        // Offline rows are judged by flag and text alone; their icon value is only there to fill
        // the column.
        if (!offline)
            QCOMPARE(int(status.iconStatus), icon);
        QCOMPARE(status.toolTip, toolTip);
    }

    void trayFollowsRealAccounts()
    {
        Systray *tray = Systray::instance();
        // Recomputed explicitly, as the tooltip may still hold the text of an earlier test.
        _gui->slotComputeOverallSyncStatus();
        QCOMPARE(tray->toolTip(), tip(QStringLiteral("Please sign in")));

        AccountState *alice = addAccount(QStringLiteral("alice"));
        AccountState *bob = addAccount(QStringLiteral("bob"));
        alice->setState(AccountState::Connected);
        bob->setState(AccountState::Disconnected);
        _gui->slotAccountStateChanged();
        // Only the beginning is compared, which leaves the state text and any error lines after it
        // open.
        QVERIFY(tray->toolTip().startsWith(tip(QStringLiteral("Disconnected from accounts:\n\nAccount %1: ")
                                                   .arg(bob->account()->displayName()))));
        QVERIFY(!tray->toolTip().contains(alice->account()->displayName()));

        bob->setState(AccountState::Connected);
        _gui->slotAccountStateChanged();
        // With both accounts connected the next rule takes over, the missing folder, as in the
        // table above.
        QCOMPARE(tray->toolTip(), tip(QStringLiteral("No folder is set up for synchronization")));
        QVERIFY(!tray->syncIsPaused());
    }

    void trayFollowsRealFolders()
    {
        Systray *tray = Systray::instance();
        AccountState *alice = addAccount(QStringLiteral("alice"));
        alice->setState(AccountState::Connected);
        Folder *a = addFolder(alice, QStringLiteral("a"));
        // The tooltip is read without asking for a new computation, so adding the folder must have
        // updated the tray by itself.
        QCOMPARE(tray->toolTip(),
                 tip(QStringLiteral("Folder %1: %2")
                         .arg(a->shortGuiLocalPath(),
                              FolderMan::trayTooltipStatusString(a->syncResult().status(), false, false))));

        // Pausing from anywhere reaches the icon and the paused flag through the folder manager.
        QSignalSpy pausedChanged(tray, &Systray::syncIsPausedChanged);
        LogCapture log;
        // It is the only folder, so pausing it means that every folder is paused, which sets the
        // tray's flag as well.
        a->setSyncPaused(true);
        QCOMPARE(tray->toolTip(), tip(QStringLiteral("Account synchronization is disabled")));
        QVERIFY(tray->syncIsPaused());
        // Exactly one signal for the pause and, below, one more for the resume: recomputing
        // without a change of the flag must not announce it again.
        QCOMPARE(pausedChanged.count(), 1);
        QVERIFY(log.count(QStringLiteral("Sync state changed for folder ")) >= 1);
        a->setSyncPaused(false);
        QVERIFY(!tray->syncIsPaused());
        QCOMPARE(pausedChanged.count(), 2);
    }

    void folderOpenAction()
    {
        UrlRecorder urls;
        AccountState *alice = addAccount(QStringLiteral("alice"));
        Folder *a = addFolder(alice, QStringLiteral("a"));
        // An unknown alias has to be ignored. The comparison below accepts just the one address of
        // the real folder, so anything opened here would show.
        _gui->slotFolderOpenAction(QStringLiteral("unknown"));
        _gui->slotFolderOpenAction(a->alias());
        QCOMPARE(urls.opened, QList<QUrl>{QUrl::fromLocalFile(a->path())});
    }

    void helpOpensTheHelpPage()
    {
        UrlRecorder urls;
        // Sent directly as the tray's signal, which tests the connection to the help page without
        // the window that offers it.
        Q_EMIT Systray::instance()->openHelp();
        QCOMPARE(urls.opened, QList<QUrl>{QUrl(Theme::instance()->helpUrl())});
    }

    void doneRecomputesAfterTwoSeconds()
    {
        ManualClock clock;
        Systray *tray = Systray::instance();
        // A marker text that only a new computation replaces, so the comparisons below tell
        // exactly when that happens.
        tray->setToolTip(QStringLiteral("stale"));
        ProgressInfo progress;
        progress._status = ProgressInfo::Done;
        // A finished run is reported for a folder that does not exist; the delayed update does not
        // depend on finding it.
        Q_EMIT ProgressDispatcher::instance()->progressInfo(QStringLiteral("f"), progress);
        clock.advance(std::chrono::milliseconds(1999));
        // One millisecond before the two seconds are over the marker must still be there, and one
        // later it is gone. Without an account the new text is the request to sign in.
        QCOMPARE(tray->toolTip(), tip(QStringLiteral("stale")));
        clock.advance(std::chrono::milliseconds(1));
        QCOMPARE(tray->toolTip(), tip(QStringLiteral("Please sign in")));
    }

    void singleClick()
    {
        LogCapture log;
        Systray *tray = Systray::instance();
        _gui->slotTrayClicked(QSystemTrayIcon::Trigger);
        // Without an account a click has nothing to show, so it starts the set-up and the tray
        // window stays closed.
        QCOMPARE(log.count(QStringLiteral("No configured folders yet, starting setup wizard")), 1);
        QVERIFY(!tray->isOpen());
        // While the set-up runs, a click raises its window instead.
        QVERIFY(SkarvelSetupWizard::runningInstance());
        _gui->slotTrayClicked(QSystemTrayIcon::Trigger);
        QVERIFY(!tray->isOpen());
        SkarvelSetupWizard::runningInstance()->wizard()->reject();
        // The running set-up is cleared only after the rejection has been worked through in the
        // event loop, so this is polled. Leaving it open would change what the next click does.
        QTRY_VERIFY(!SkarvelSetupWizard::runningInstance());

        addAccount(QStringLiteral("carol"));
        // Adding an account may have changed the window, so the toggle below starts from a known
        // state.
        tray->hideWindow();
        _gui->slotTrayClicked(QSystemTrayIcon::Trigger);
        QVERIFY(tray->isOpen());
        _gui->slotTrayClicked(QSystemTrayIcon::Trigger);
        QVERIFY(!tray->isOpen());
        // Only Trigger toggles the window; a click for the context menu has to leave it closed.
        _gui->slotTrayClicked(QSystemTrayIcon::Context);
        QVERIFY(!tray->isOpen());
    }

    // A file-details window stays as it is; the click still opens the tray window.
    void singleClickWithFileDetailsOpen()
    {
        Systray *tray = Systray::instance();
        // The file shown below must lie in a synced folder, which in turn needs an account.
        Folder *folder = addFolder(addAccount(QStringLiteral("dora")), QStringLiteral("d"));
        tray->hideWindow();
        tray->createShareDialog(folder->path() + QStringLiteral("notes.txt"));
        // raiseDialogs serves as the probe here: it returns true as long as there is a
        // file-details window.
        QVERIFY(tray->raiseDialogs());
        _gui->slotTrayClicked(QSystemTrayIcon::Trigger);
        QVERIFY(tray->isOpen());
        // Still true after the click, so opening the tray window has not closed the details.
        QVERIFY(tray->raiseDialogs());
        _gui->slotTrayClicked(QSystemTrayIcon::Trigger);
        QVERIFY(!tray->isOpen());
        // The window is found by its object name and closed, as cleanup only hides the tray window
        // and the details would stay for later tests.
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (window->objectName() == QLatin1String("fileDetailsWindow"))
                window->close();
        }
        QVERIFY(!tray->raiseDialogs());
    }

    void trayFollowsTheCurrentUser()
    {
        QQmlContext *context = _gui->trayEngine()->rootContext();
        // Reading the property as an object gives null both for a property that was not set and
        // for one that holds a null pointer, so it does not matter which tests ran before.
        QVERIFY(!context->contextProperty(QStringLiteral("activityModel")).value<QObject *>());

        addAccount(QStringLiteral("erin"));
        auto *first = context->contextProperty(QStringLiteral("activityModel")).value<QObject *>();
        // The first account becomes the current user without being chosen, and its activity model
        // reaches the tray's script context at once.
        QVERIFY(first);
        QCOMPARE(first, UserModel::instance()->currentActivityModel());

        AccountState *second = addAccount(QStringLiteral("finn"));
        // Feeds the account a server reply with a single app, as if the request had come back with
        // status 200. No network is involved.
        second->slotNavigationAppsFetched(
            QJsonDocument::fromJson("{\"ocs\":{\"data\":[{\"id\":\"files\",\"name\":\"Files\"}]}}"), 200);
        QCOMPARE(UserAppsModel::instance()->rowCount(), 0); // the apps of the current user only
        // User ids count from 0 in the order of adding, so 1 is finn.
        UserModel::instance()->setCurrentUserId(1);
        QCOMPARE(context->contextProperty(QStringLiteral("activityModel")).value<QObject *>(),
                 UserModel::instance()->currentActivityModel());
        // The pointer must have changed: the script context has to get the new user's model and
        // not keep the first one.
        QVERIFY(context->contextProperty(QStringLiteral("activityModel")).value<QObject *>() != first);
        QCOMPARE(UserAppsModel::instance()->rowCount(), 1);

        QSignalSpy wizard(Systray::instance(), &Systray::openAccountWizard);
        // The user menu only sends a signal; the tray must pass it on as its own request for the
        // account wizard.
        Q_EMIT UserModel::instance()->addAccount();
        QCOMPARE(wizard.count(), 1);
    }

    void doubleClickOpensTheLocalFolder()
    {
        UrlRecorder urls;
        // Without an account there is no folder to open, and with an account but no folder the
        // result is the same. Both clicks are covered by the one check for an empty list.
        _gui->slotTrayClicked(QSystemTrayIcon::DoubleClick);
        AccountState *state = addAccount(QStringLiteral("gina"));
        _gui->slotTrayClicked(QSystemTrayIcon::DoubleClick); // no folder yet
        QVERIFY(urls.opened.isEmpty());
        Folder *folder = addFolder(state, QStringLiteral("g"));
        Systray::instance()->hideWindow();
        _gui->slotTrayClicked(QSystemTrayIcon::DoubleClick);
        QCOMPARE(urls.opened, QList<QUrl>{QUrl::fromLocalFile(folder->path())});
        // A double click opens the folder only and must not bring up the tray window too.
        QVERIFY(!Systray::instance()->isOpen());
        _folders->removeFolder(folder);
    }

    void settingsToggle()
    {
        addAccount(QStringLiteral("dave"));
        QSignalSpy showing(_gui, &skarvelGui::isShowingSettingsDialog);
        _gui->slotOpenSettingsDialog();
        // The guarded pointer turns null when the dialog is deleted, which the last check of this
        // test waits for.
        QPointer<SettingsDialog> dialog = _gui->settingsDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        // The second call closes the dialog only if it counts as the one in use, so it is made
        // active first. The signal then shows that the controller has noticed.
        QApplication::setActiveWindow(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(showing.count() > 0, 2000);
        _gui->slotOpenSettingsDialog();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 2000); // closed and deleted
    }

    void notifications_data()
    {
        // The same text, "a <b>", is sent in both rows. A service that understands markup must get
        // it escaped, or it would read <b> as a tag; a plain one must get it unchanged, or the
        // user would see the escapes.
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("body");
        QTest::newRow("plain service") << QStringList{QStringLiteral("body")} << QStringLiteral("a <b>");
        QTest::newRow("markup service") << QStringList{QStringLiteral("body"), QStringLiteral("body-markup")}
                                        << QStringLiteral("a &lt;b&gt;");
    }
    void notifications()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, body);
        NotificationRecorder recorder(capabilities);
        QVERIFY(recorder.isRegistered());
        // The spy is set up before the question is sent, so that the answer cannot slip by. It
        // comes over the bus and is therefore waited for.
        QSignalSpy known(Systray::instance(), &Systray::notificationCapabilitiesKnown);
        // Asked again for each row, because the recorder of each row offers other capabilities and
        // the answer to the previous one no longer holds.
        Systray::instance()->queryNotificationCapabilities();
        QTRY_COMPARE_WITH_TIMEOUT(known.count(), 1, 5000);
        QSignalSpy notified(&recorder, &NotificationRecorder::notified);
        Q_EMIT Logger::instance()->guiLog(QStringLiteral("Title"), QStringLiteral("a <b>"));
        QTRY_COMPARE_WITH_TIMEOUT(notified.count(), 1, 5000);
        const NotificationRecorder::Notification n = recorder.notifications().first();
        QCOMPARE(n.appName, QStringLiteral("Vantora"));
        // In the desktop notification protocol 0 means a new notification that replaces none, and
        // the time-out of -1 below leaves the duration to the service.
        QCOMPARE(n.replacesId, 0u);
        QCOMPARE(n.appIcon, QStringLiteral("Vantora"));
        QCOMPARE(n.summary, QStringLiteral("Title"));
        QCOMPARE(n.body, body);
        QCOMPARE(n.actions, QStringList());
        QCOMPARE(n.hints, (QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("example.vantora.vantora")}}));
        QCOMPARE(n.expireTimeout, -1);
    }

    // The fallback balloon goes after its time-out, and one about the sync once all is synced.
    void balloonCloses()
    {
        using namespace std::chrono_literals;
        ManualClock clock;
        Systray *tray = Systray::instance();
        QStringList shown;
        int closed = 0;
        // The hooks take the place of the real balloon, so the test can count what is shown and
        // closed. No notification service is set up in this test, which leads the message to the
        // balloon.
        tray->setBalloonHook([&shown](const QString &title, const QString &, int) { shown << title; });
        tray->setBalloonCloseHook([&closed] { ++closed; });
        Q_EMIT Logger::instance()->guiLog(QStringLiteral("Title"), QStringLiteral("Text"));
        QCOMPARE(shown, QStringList{QStringLiteral("Title")});
        // Checks both sides of the limit: still open one millisecond before the time-out, closed
        // exactly on it.
        clock.advance(Systray::balloonTimeout - 1ms);
        QCOMPARE(closed, 0);
        clock.advance(1ms);
        QCOMPARE(closed, 1);

        AccountState *alice = addAccount(QStringLiteral("alice"));
        alice->setState(AccountState::Connected);
        Folder *a = addFolder(alice, QStringLiteral("a"));
        // The folder is in error when the message about the sync is shown, so the recomputation
        // that follows must leave the balloon open.
        a->setSyncState(SyncResult::Error);
        Q_EMIT Logger::instance()->optionalGuiLog(QStringLiteral("Sync Activity"),
                                                  QStringLiteral("notes.txt could not be synced due to an error."));
        _gui->slotComputeOverallSyncStatus();
        QCOMPARE(closed, 1);
        a->setSyncState(SyncResult::Success); // the next run went through
        _gui->slotComputeOverallSyncStatus();
        // The balloon goes as soon as the folder is synced, without the clock having moved.
        QCOMPARE(closed, 2);
        clock.advance(Systray::balloonTimeout);
        // The time-out of the balloon that was closed early must have been cancelled, or the count
        // would rise to 3 here.
        QCOMPARE(closed, 2);

        // The earlier hooks refer to local variables of this function, while the tray lives on.
        // They are replaced so that a later balloon does not touch variables that are gone.
        tray->setBalloonHook([](const QString &, const QString &, int) {});
        tray->setBalloonCloseHook([] {});
    }

    void balloonWithoutNotificationService()
    {
        QStringList shown;
        Systray::instance()->setBalloonHook([&shown](const QString &title, const QString &message, int msecs) {
            shown << title << message << QString::number(msecs);
        });
        Q_EMIT Logger::instance()->optionalGuiLog(QStringLiteral("T"), QStringLiteral("M"));
        // Without a service the title and message arrive unchanged, with a display time of 10,000
        // ms.
        QCOMPARE(shown, (QStringList{"T", "M", "10000"}));

        shown.clear();
        AccountState *state = addAccount(QStringLiteral("erin"));
        state->account()->setServerVersion(QStringLiteral("15.0.0"));
        _gui->slotTrayMessageIfServerUnsupported(state->account().data());
        // value returns an empty string when nothing was shown, so a missing balloon fails the
        // comparison instead of reading past the end of the list.
        QCOMPARE(shown.value(0), QStringLiteral("Unsupported Server Version"));
        QCOMPARE(shown.value(1),
                 QStringLiteral("The server on account %1 runs an unsupported version 15.0.0. Using this client with "
                                "unsupported server versions is untested and potentially dangerous. Proceed at your "
                                "own risk.")
                     .arg(state->account()->displayName()));
        shown.clear();
        // The same account with a supported version must bring no message, which shows that the
        // version decides and not the call.
        state->account()->setServerVersion(QStringLiteral("28.0.0"));
        _gui->slotTrayMessageIfServerUnsupported(state->account().data());
        QVERIFY(shown.isEmpty());
    }

    void guiMessageGoesThroughThePrompts()
    {
        ScriptedPrompt prompts;
        Q_EMIT Logger::instance()->guiMessage(QStringLiteral("Title"), QStringLiteral("Text"));
        QVERIFY(prompts.asked().isEmpty()); // not while the log channel waits
        // The prompt is asked only once the event loop runs again, after the signal's sender has
        // returned.
        QTRY_COMPARE_WITH_TIMEOUT(prompts.asked().size(), 1, 2000);
        QCOMPARE(prompts.lastMessage().title, QStringLiteral("Title"));
        QCOMPARE(prompts.lastMessage().text, QStringLiteral("Text"));
    }
};

// Unlike a guiless test this one needs a full QApplication, for the settings dialog, the wizard
// and the tray window.
QTEST_MAIN(TestSkarvelGui)
#include "testskarvelgui.moc"
