// SPDX-License-Identifier: GPL-2.0-or-later
// The tray user: refreshing, group vaults, opening folders, desktop notifications, call
// dialogs, notification actions and activity entries from sync progress.
#include "accountmanager.h"
#include "activityapi.h"
#include "configfile.h"
#include "datetimeprovider.h"
#include "folder.h"
#include "folderman.h"
#include "groupvaultsendpoint.h"
#include "logcapture.h"
#include "logger.h"
#include "manualclock.h"
#include "netfixture.h"
#include "progressdispatcher.h"
#include "pushnotifications.h"
#include "pushserver.h"
#include "scopedsetting.h"
#include "screenshot.h"
#include "skarvelgui.h"
#include "systray.h"
#include "testserver.h"
#include "trayqml.h"
#include "urlrecorder.h"
#include "user.h"
#include "usermodel.h"
#include "userstatusconnector.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;
using namespace std::chrono_literals;

namespace {
// Address of the notification list. A single notification is addressed by its id behind it, such
// as "/17".
const QString notificationsPath = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications");
const QString groupVaultsPath = QStringLiteral("/index.php/apps/groupvaults/folders");

// "Now" moves with the manual clock.
class ClockDateTime : public DateTimeProvider
{
public:
    QDateTime currentDateTime() const override
    {
        // The base is a fixed instant, so the time depends on the clock alone and not on when the
        // test runs.
        return QDateTime::fromMSecsSinceEpoch(1700000000000 + Clock::instance()->now().count(), Qt::UTC);
    }
};

// alice on the test server as the tray user of a managed, connected account, with a folder
// manager that never starts a run.
struct UserSetup
{
    // Declared first, so it exists before the server and the folder manager are built and is
    // destroyed after them.
    ManualClock clock;
    TestServer server;
    std::unique_ptr<FolderMan> folders = std::make_unique<FolderMan>();
    QTemporaryDir dir;
    AccountState *state = nullptr;
    User *user = nullptr;

    UserSetup()
    {
        startServer(server);
        folders->setSyncEnabled(false);
        state = AccountManager::instance()->addAccount(makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret")));
        // The user is looked up right after the account is added, so the user model must have
        // taken up the new account by then.
        user = UserModel::instance()->user(UserModel::instance()->findUserIdForAccount(state));
        // Set before the account connects, so that the first fetch already runs on the test's
        // time.
        user->setDateTimeProvider(std::make_unique<ClockDateTime>());
        // Connecting fetches the notifications at once. A list that is answered while a test lists
        // notifications of its own would take them away, so the answer is waited for.
        server.activities().setNotifications(QStringLiteral("alice"),
                                             QJsonArray{QJsonObject{{QStringLiteral("notification_id"), 999},
                                                                    {QStringLiteral("shouldNotify"), false}}});
        state->setState(AccountState::Connected);
        // Waiting for the request alone is not enough: the row of notification 999 shows that the
        // answer has been worked in as well.
        QTRY_COMPARE(fetches(), 1);
        QTRY_COMPARE(model()->rowCount(), 1);
        server.activities().setNotifications(QStringLiteral("alice"), QJsonArray());
        // An empty list takes row 999 away again. Tests therefore start with no rows and with
        // fetches() at 1, which is why their first own fetch is number 2.
        user->slotBuildNotificationDisplay({});
    }
    ~UserSetup()
    {
        // The account goes while the folder manager still exists. The manager is then reset by
        // hand because dir is declared after it and would otherwise be removed first, with the
        // folders still using it.
        AccountManager::instance()->deleteAccount(state);
        folders.reset();
    }

    // Counts from the start of the server, so the fetch made by the constructor is included.
    int fetches() const { return server.requests("GET", notificationsPath).size(); }
    QString accountName() const { return state->account()->displayName(); }

    // Makes the directory and registers it as a sync folder of the account. The alias is what
    // progress signals name, so tests that emit for "f" need this folder to exist first.
    Folder *addFolder(const QString &alias = QStringLiteral("f"))
    {
        QDir().mkpath(dir.filePath(alias));
        FolderDefinition def;
        def.alias = alias;
        def.localPath = FolderDefinition::prepareLocalPath(dir.filePath(alias));
        def.journalPath = QStringLiteral(".sync_test.db");
        def.targetPath = QStringLiteral("/");
        return folders->addFolder(state, def);
    }

    ActivityListModel *model() const { return user->getActivityModel(); }
    // Takes the whole activity out of the model through its role, as a copy that later model
    // changes do not touch.
    Activity row(int i) const
    {
        return model()->data(model()->index(i), ActivityListModel::ActivityRole).value<Activity>();
    }
};

// Builds an ordinary notification with a single "Dismiss" link. Tests for chats and calls
// overwrite the object type, which decides the path the notification takes.
Activity notification(qint64 id, const QString &subject, const QString &accName)
{
    Activity activity;
    activity.type = Activity::NotificationType;
    activity.id = id;
    activity.subject = subject;
    activity.accName = accName;
    activity.objectType = QStringLiteral("admin_notifications");
    ActivityLink dismiss;
    dismiss.label = QStringLiteral("Dismiss");
    dismiss.verb = "DELETE";
    activity.links = {dismiss};
    return activity;
}

SyncFileItemPtr item(const QString &file, FsWalkEnums::SyncInstructions instruction, SyncFileItem::Status status,
                     SyncFileItem::Direction direction = SyncFileItem::Up)
{
    auto result = SyncFileItemPtr::create();
    result->_file = file;
    result->_instruction = instruction;
    result->_direction = direction;
    result->_status = status;
    result->_type = FsWalkEnums::ItemTypeFile;
    // A result other than success carries an error text, as a failed item needs something to show.
    if (status != SyncFileItem::Success)
        result->_errorString = QStringLiteral("went wrong");
    return result;
}

// Finds the dialogs by object name among the application's windows, whoever opened them. A dialog
// left open by one row would be counted in the next, so callDialogs() closes those it finds.
QList<QQuickWindow *> openCallDialogs()
{
    QList<QQuickWindow *> windows;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->objectName() == QLatin1String("callNotificationDialog"))
            windows.append(qobject_cast<QQuickWindow *>(window));
    }
    return windows;
}
} // namespace

class TestTrayUser : public QObject
{
    Q_OBJECT

    QQmlApplicationEngine *_engine = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        // Both switches start on for the whole class. Tests that need one off change it through
        // scopedConfigSwitch() for their own length.
        ConfigFile().setOptionalServerNotifications(true);
        ConfigFile().setShowCallNotifications(true);
        registerTrayQmlTypes();
    }

    // Refreshing

    void refreshFetchesOnceWithinFifteenSeconds()
    {
        UserSetup setup;
        setup.user->slotRefresh();
        // The second call falls in the same instant and must not send a request: the constructor's
        // fetch and one more make 2.
        setup.user->slotRefresh();
        QTRY_COMPARE(setup.fetches(), 2);
        // At 14 s the refresh is still refused. Another 1001 ms make 15.001 s, just past the
        // limit, so of the two calls only the later one fetches and the total becomes 3.
        setup.clock.advance(14s);
        setup.user->slotRefresh();
        setup.clock.advance(1001ms);
        setup.user->slotRefresh();
        QTRY_COMPARE(setup.fetches(), 3);
    }

    void reconnectingFetchesAtOnce()
    {
        UserSetup setup;
        setup.state->setState(AccountState::Disconnected);
        // The clock has not moved since the first fetch, so a reconnect does not wait for any
        // interval.
        setup.state->setState(AccountState::Connected);
        QTRY_COMPARE(setup.fetches(), 2);
    }

    void pushReplacesPolling()
    {
        UserSetup setup;
        const auto interval = ConfigFile().notificationRefreshInterval();
        // One full interval without push makes the poll timer fetch, which is the behaviour that
        // push is to replace.
        setup.clock.advance(interval);
        QTRY_COMPARE(setup.fetches(), 2); // polling

        PushServer *push = setup.server.enablePush();
        setup.server.capabilities().insert(QStringLiteral("notifications"),
                                           QJsonObject{{QStringLiteral("ocs-endpoints"), QJsonArray{QStringLiteral("list")}}});
        // The spy has to listen before the capabilities are set, since setting them starts the
        // push connection.
        QSignalSpy ready(setup.state->account().data(), &Account::pushNotificationsReady);
        setup.state->account()->setCapabilities(setup.server.capabilities().toVariantMap());
        QTRY_COMPARE(ready.count(), 1);
        QTRY_COMPARE(setup.fetches(), 3); // catching up once connected
        // A whole interval passes without a poll. If polling still ran beside push, this step and
        // the message below would make two fetches and the total would go past 4.
        setup.clock.advance(interval);
        push->notify(QStringLiteral("alice"), QStringLiteral("notify_notification"));
        QTRY_COMPARE(setup.fetches(), 4); // pushed, not polled
        setup.clock.advance(interval);

        // The account gives push up (as after a lost connection).
        push->closeAll();
        QTRY_VERIFY(!setup.state->account()->pushNotifications()->isReady());
        // The signal is sent by hand with the connection already closed, so the test does not
        // depend on when the account would give up by itself.
        Q_EMIT setup.state->account()->pushNotificationsDisabled(setup.state->account().data());
        // Still 4: neither the interval that passed under push nor the loss of push fetches
        // anything. Polling has to wait for the next interval.
        QCOMPARE(setup.fetches(), 4);
        setup.clock.advance(interval);
        QTRY_COMPARE(setup.fetches(), 5); // polling again
    }

    void fetchedNotificationsPopUpAndAreListed()
    {
        UserSetup setup;
        const auto json = [](int id) {
            return QJsonObject{{QStringLiteral("notification_id"), id},
                               {QStringLiteral("object_type"), QStringLiteral("remote_share")},
                               {QStringLiteral("object_id"), QString::number(id)},
                               {QStringLiteral("subject"), QStringLiteral("Share %1").arg(id)},
                               {QStringLiteral("datetime"), QStringLiteral("2026-12-01T12:00:00+00:00")}};
        };
        setup.server.activities().setNotifications(QStringLiteral("alice"), QJsonArray{json(1), json(2)});
        QSignalSpy popUps(Logger::instance(), &Logger::guiLog);
        // Fetches without the fifteen second limit of slotRefresh(), so no clock step is needed.
        setup.user->slotRefreshNotifications();
        // Two notifications are below the size of a bundle, so each one has its own pop-up, in the
        // order of the server's list.
        QTRY_COMPARE(popUps.count(), 2);
        QCOMPARE(popUps.at(0).at(0).toString(), QStringLiteral("Share 1"));
        QCOMPARE(setup.model()->rowCount(), 2);

        // Dismissing the first goes to the server and takes its row away.
        setup.model()->slotTriggerDismiss(0);
        QTRY_COMPARE(setup.model()->rowCount(), 1);
        QCOMPARE(setup.server.activities().notifications(QStringLiteral("alice")).size(), 1);
    }

    // Group vaults

    void groupVaults_data()
    {
        QTest::addColumn<QStringList>("mountPoints");
        QTest::addColumn<bool>("localFolder");
        QTest::addColumn<QStringList>("expected"); // name|parentPath|fullPath|type

        // The mount point is split at its last slash: "Team/Docs/Q1" gives the name "Q1" and the
        // parent "Team/Docs". Without a slash, as in the next row, the parent is empty.
        QTest::newRow("three components") << QStringList{"Team/Docs/Q1"} << false
                                          << QStringList{"Q1|Team/Docs|Team/Docs/Q1|1"};
        QTest::newRow("one component") << QStringList{"Solo"} << false << QStringList{"Solo||Solo|1"};
        // The server's order is b, a; the expected order is by name behind the local folder. The
        // empty mount point adds no entry of its own.
        QTest::newRow("sorted, local folder first")
            << QStringList{"b/Y", "a/X", ""} << true << QStringList{"LOCAL", "X|a|a/X|1", "Y|b|b/Y|1"};
        QTest::newRow("none: no local folder either") << QStringList() << true << QStringList();
    }

    void groupVaults()
    {
        QFETCH(QStringList, mountPoints);
        QFETCH(bool, localFolder);
        QFETCH(QStringList, expected);

        UserSetup setup;
        // Stays null in rows without a local folder. It is read below only for a LocalFolder
        // entry, which those rows do not expect.
        Folder *folder = localFolder ? setup.addFolder() : nullptr;
        GroupVaultsEndpoint vaults(&setup.server);
        vaults.setMountPoints(mountPoints);
        QSignalSpy changed(setup.user, &User::groupVaultsChanged);
        // Taking over the capabilities is what starts the fetch; the test asks for nothing itself.
        setup.state->account()->setCapabilities(setup.server.capabilities().toVariantMap());
        QTRY_COMPARE(setup.server.requests("GET", groupVaultsPath).size(), 1);
        const HttpRequest request = setup.server.requests("GET", groupVaultsPath).first();
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));

        // When the list starts empty and stays empty there is no change to announce, so waiting
        // for the signal would run into the timeout.
        if (!expected.isEmpty())
            QTRY_COMPARE(changed.count(), 1);
        QStringList got;
        for (const TrayFolderInfo &info : setup.user->groupVaults()) {
            if (info.folderType == TrayFolderInfo::LocalFolder) {
                QCOMPARE(info.fullPath, folder->path());
                QCOMPARE(info.name, folder->shortGuiLocalPath());
                QVERIFY(!info.parentPath.startsWith(QLatin1Char('/')));
                got.append(QStringLiteral("LOCAL"));
                continue;
            }
            // Joins the fields so that one comparison covers content and order. The last one is
            // the number of the folder type, as in "X|a|a/X|1".
            got.append(QStringList{info.name, info.parentPath, info.fullPath, QString::number(info.folderType)}.join('|'));
        }
        QCOMPARE(got, expected);
        QCOMPARE(setup.user->groupVaultsVariant().size(), expected.size());
    }

    void groupVaultRefetches()
    {
        UserSetup setup;
        GroupVaultsEndpoint vaults(&setup.server);
        vaults.setMountPoints({QStringLiteral("A"), QStringLiteral("B")});
        QSignalSpy changed(setup.user, &User::groupVaultsChanged);
        const QVariantMap capabilities = setup.server.capabilities().toVariantMap();
        setup.state->account()->setCapabilities(capabilities);
        QTRY_COMPARE(changed.count(), 1);

        // The argument is the total number of requests since the setup, counting the one that the
        // capabilities caused, so the first call expects 2.
        const auto refetch = [&](int requests) {
            setup.user->slotFetchGroupVaults();
            QTRY_COMPARE(setup.server.requests("GET", groupVaultsPath).size(), requests);
        };
        refetch(2);
        QCOMPARE(changed.count(), 0 + 1); // identical list: nothing

        // The list has two entries before and after, so the comparison has to look at the entries
        // and not just at their number.
        vaults.setMountPoints({QStringLiteral("A"), QStringLiteral("C")});
        refetch(3);
        QTRY_COMPARE(changed.count(), 2); // same size, another entry

        LogCapture log;
        // The fault answers a single request. An unreadable answer empties the list, and going
        // from two entries to none is announced as change 3.
        setup.server.addFault(ServerFault::on("GET", groupVaultsPath).answer(200, "{not json").hits(1));
        refetch(4);
        QTRY_COMPARE(changed.count(), 3);
        QVERIFY(setup.user->groupVaults().isEmpty());
        QCOMPARE(log.count(QStringLiteral("Group vaults JSON parse error")), 1);

        // Fills the list again (change 4). Without this the server error that follows would meet
        // an empty list and have nothing to change.
        refetch(5);
        QTRY_COMPARE(changed.count(), 4);
        setup.server.addFault(ServerFault::on("GET", groupVaultsPath).answer(500, "broken").hits(1));
        refetch(6);
        QTRY_COMPARE(changed.count(), 5);
        QVERIFY(setup.user->groupVaults().isEmpty());

        refetch(7);
        QTRY_COMPARE(changed.count(), 6);
        // Without the capability the list is emptied within the call, with no request, so the
        // count is compared at once.
        setup.state->account()->setCapabilities({});
        QCOMPARE(changed.count(), 7);
        QVERIFY(setup.user->groupVaults().isEmpty());
    }

    // Opening

    void opensKnownFoldersLocallyOthersInTheBrowser()
    {
        UserSetup setup;
        Folder *folder = setup.addFolder();
        // The journal is what makes "Team/Docs" a known folder: the directory itself is not
        // created on disk. The record has no leading slash, while the paths passed in below have
        // one.
        SyncJournalFileRecord record;
        record._path = "Team/Docs";
        record._type = FsWalkEnums::ItemTypeDirectory;
        record._fileId = "1";
        record._etag = "e";
        QVERIFY(folder->journalDb()->setFileRecord(record));

        // Catches the URLs to be opened, so it has to exist before the first call.
        UrlRecorder urls;
        setup.user->openFolderLocallyOrInBrowser(QStringLiteral("/Team/Docs"));
        setup.user->openFolderLocallyOrInBrowser(QStringLiteral("/Team/Other"));
        setup.user->openLocalFolder();
        QCOMPARE(urls.opened.size(), 3);
        QCOMPARE(urls.opened.at(0), QUrl::fromLocalFile(folder->path() + QStringLiteral("Team/Docs")));
        // The journal has no record of "Team/Other", so the server's files page is opened with the
        // path as it was passed in.
        QCOMPARE(urls.opened.at(1).toString(),
                 setup.server.url().toString() + QStringLiteral("/index.php/apps/files/?dir=/Team/Other"));
        QCOMPARE(urls.opened.at(2), QUrl::fromLocalFile(folder->path()));
    }

    void withoutFolderNothingOpens()
    {
        UserSetup setup;
        UrlRecorder urls;
        setup.user->openLocalFolder();
        // Differs from the test above: with no folder at all, an unknown path does not open the
        // browser either.
        setup.user->openFolderLocallyOrInBrowser(QStringLiteral("/A"));
        setup.user->forceSyncNow();
        QVERIFY(urls.opened.isEmpty());
    }

    void serverTextDropsEverySchemePrefix()
    {
        UserSetup setup;
        setup.state->account()->setUrl(QUrl(QStringLiteral("https://h.example/x/http://y")));
        QCOMPARE(setup.user->server(true), QStringLiteral("h.example/x/y"));
        QCOMPARE(setup.user->server(false), QStringLiteral("https://h.example/x/http://y"));
    }

    // Desktop notifications

    void notificationPopUps_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("accounts");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<bool>("bodyNamesAccount");

        QTest::newRow("two, one account") << 2 << 1 << QStringList{"n1", "n2"} << false;
        // Three is where single pop-ups turn into one summary. The number in its title is the
        // number of notifications.
        QTest::newRow("three: a bundle") << 3 << 1 << QStringList{"3 notifications"} << false;
        QTest::newRow("two accounts name the account") << 1 << 2 << QStringList{"n1"} << true;
    }

    void notificationPopUps()
    {
        QFETCH(int, count);
        QFETCH(int, accounts);
        QFETCH(QStringList, titles);
        QFETCH(bool, bodyNamesAccount);

        UserSetup setup;
        // A second account, even one without a server, is enough for the pop-ups to name the
        // account they belong to.
        AccountState *other = accounts > 1 ? AccountManager::instance()->addAccount(AccountManager::createAccount()) : nullptr;
        QSignalSpy popUps(Logger::instance(), &Logger::guiLog);
        ActivityList list;
        for (int i = 1; i <= count; ++i)
            list.append(notification(i, QStringLiteral("n%1").arg(i), setup.accountName()));
        setup.user->slotBuildNotificationDisplay(list);

        QStringList got;
        for (const QList<QVariant> &call : qAsConst(popUps)) {
            got.append(call.at(0).toString());
            // The second argument of the signal is the body. It is empty while there is one
            // account, since there is nothing to tell apart.
            QCOMPARE(call.at(1).toString(), bodyNamesAccount ? setup.accountName() : QString());
        }
        QCOMPARE(got, titles);
        // Bundling concerns the pop-up alone: three notifications give one pop-up but three rows.
        QCOMPARE(setup.model()->rowCount(), count);

        // Shown once: the same list again shows and lists nothing new.
        setup.user->slotBuildNotificationDisplay(list);
        QCOMPARE(popUps.count(), titles.size());
        QCOMPARE(setup.model()->rowCount(), count);
        // Removed again so that the following rows and tests start with one account.
        if (other)
            AccountManager::instance()->deleteAccount(other);
    }

    void withoutPopUpsEveryNotificationIsListedOnce_data()
    {
        QTest::addColumn<bool>("optional");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<int>("count");
        QTest::newRow("off, single") << false << true << 1;
        QTest::newRow("not allowed, bundle") << true << false << 4;
    }

    void withoutPopUpsEveryNotificationIsListedOnce()
    {
        QFETCH(bool, optional);
        QFETCH(bool, allowed);
        QFETCH(int, count);

        UserSetup setup;
        // Kept in a named variable because the switch has to stay in force until the end of the
        // test, through both calls below.
        const auto notifications = scopedConfigSwitch(&ConfigFile::optionalServerNotifications,
                                                      &ConfigFile::setOptionalServerNotifications, optional);
        setup.state->setDesktopNotificationsAllowed(allowed);
        QSignalSpy popUps(Logger::instance(), &Logger::guiLog);
        ActivityList list;
        for (int i = 1; i <= count; ++i)
            list.append(notification(i, QStringLiteral("n%1").arg(i), setup.accountName()));
        // A chat message takes another path than ordinary notifications and is added to check that
        // this path neither doubles its row. It accounts for the extra 1 in the row count.
        Activity chat = notification(99, QStringLiteral("chat"), setup.accountName());
        chat.objectType = QStringLiteral("chat");
        chat.links.clear();
        chat.parleyNotificationData.messageId = QStringLiteral("m1");
        list.append(chat);

        setup.user->slotBuildNotificationDisplay(list);
        // Since nothing was popped up, no id is remembered as shown. The second pass has to
        // recognise the rows that are already listed.
        setup.user->slotBuildNotificationDisplay(list); // the next fetch brings them again
        QVERIFY(popUps.isEmpty());
        QCOMPARE(setup.model()->rowCount(), count + 1);
    }

    // Each fetch lists the notifications not shown as pop-ups again: their rows stay where they
    // are with the reply sent from them, and a reply on its way lands on its own notification.
    void relistedNotificationsKeepTheirRowsAndReplies()
    {
        UserSetup setup;
        const auto notifications = scopedConfigSwitch(&ConfigFile::optionalServerNotifications,
                                                      &ConfigFile::setOptionalServerNotifications, false);
        // Builds a chat notification whose message id follows from its own id, "m7" for 7, so that
        // a reply can be matched to its row.
        const auto chat = [&setup](qint64 id, const QString &token) {
            Activity activity = notification(id, QStringLiteral("Message %1").arg(id), setup.accountName());
            activity.objectType = QStringLiteral("chat");
            activity.links.clear();
            activity.parleyNotificationData.conversationToken = token;
            activity.parleyNotificationData.messageId = QStringLiteral("m%1").arg(id);
            return activity;
        };
        const Activity bob = chat(7, QStringLiteral("tok"));
        const Activity carol = chat(8, QStringLiteral("tok2"));
        setup.user->slotBuildNotificationDisplay({bob, carol});
        QCOMPARE(setup.row(0), bob);

        // Row 0 is Bob at this moment. The reply names the conversation and the message too, so it
        // can find its notification whatever happens to the rows.
        setup.user->slotSendReplyMessage(0, QStringLiteral("tok"), QStringLiteral("On my way"), QStringLiteral("m7"));
        // The order is turned round on purpose. If the rows followed the new list, Carol would be
        // in row 0 when the answer arrives and would get Bob's reply.
        setup.user->slotBuildNotificationDisplay({carol, bob}); // the next fetch, while the reply is on its way
        QTRY_COMPARE(setup.server.activities().chatMessages().size(), 1);
        // The request can arrive before its answer is worked in, so the row is waited for
        // separately.
        QTRY_COMPARE(setup.row(0).parleyNotificationData.messageSent, QStringLiteral("On my way"));
        QCOMPARE(setup.row(0), bob);
        QCOMPARE(setup.row(1).parleyNotificationData.messageSent, QString());

        setup.user->slotBuildNotificationDisplay({bob, carol});
        QCOMPARE(setup.model()->rowCount(), 2);
        QCOMPARE(setup.row(0), bob);
        // The activity passed in has no sent reply, so the text can only have survived in the
        // existing row.
        QCOMPARE(setup.row(0).parleyNotificationData.messageSent, QStringLiteral("On my way"));
    }

    // Whatever becomes of the reply (accepted, refused, or its row gone before it could be sent)
    // the user says that it is over, so that the row's field waits no more.
    void replyEndsWhateverBecomesOfTheRow_data()
    {
        QTest::addColumn<int>("status"); // of the chat's answer; 0: the row is gone before sending
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("error");
        QTest::newRow("accepted") << 201 << "On my way" << "";
        QTest::newRow("refused") << 403 << "" << "The reply could not be sent.";
        // Only the end of the reply is checked here: with the row gone there is no place left for
        // a sent text or an error.
        QTest::newRow("row gone") << 0 << "" << "";
    }
    void replyEndsWhateverBecomesOfTheRow()
    {
        QFETCH(int, status);
        QFETCH(QString, sent);
        QFETCH(QString, error);
        UserSetup setup;
        const auto notifications = scopedConfigSwitch(&ConfigFile::optionalServerNotifications,
                                                      &ConfigFile::setOptionalServerNotifications, false);
        Activity chat = notification(7, QStringLiteral("Message"), setup.accountName());
        chat.objectType = QStringLiteral("chat");
        chat.links.clear();
        chat.parleyNotificationData.conversationToken = QStringLiteral("tok");
        chat.parleyNotificationData.messageId = QStringLiteral("m7");
        setup.user->slotBuildNotificationDisplay({chat});
        // Removed before the reply is sent, so that row 0 no longer exists when it is asked for.
        // The finished signal is expected nevertheless.
        if (status == 0)
            setup.model()->removeActivityFromActivityList(chat);
        if (status >= 400)
            setup.server.addFault(ServerFault::on("POST", QStringLiteral("/ocs/v2.php/apps/confab/api/v1/chat/tok")).answer(status));
        QSignalSpy finished(setup.user, &User::replyMessageFinished);

        setup.user->slotSendReplyMessage(0, QStringLiteral("tok"), QStringLiteral("On my way"), QStringLiteral("m7"));
        QTRY_COMPARE(finished.size(), 1);
        // Token and message id tell the listener which field to release, and they hold even when
        // the row number no longer does.
        QCOMPARE(finished.first(), (QVariantList{QStringLiteral("tok"), QStringLiteral("m7")}));
        // Only the accepted reply ends up in the server's chat. In the last row nothing is sent at
        // all.
        QCOMPARE(setup.server.activities().chatMessages().size(), status == 201 ? 1 : 0);
        if (status != 0) {
            QCOMPARE(setup.row(0).parleyNotificationData.messageSent, sent);
            QCOMPARE(setup.row(0).parleyNotificationData.replyError, error);
        }
    }

    // A notification dismissed elsewhere leaves the list with the next fetch; a row left behind
    // could not be dismissed any more.
    void notificationsGoneFromTheServerLeaveTheList()
    {
        UserSetup setup;
        const auto notifications = scopedConfigSwitch(&ConfigFile::optionalServerNotifications,
                                                      &ConfigFile::setOptionalServerNotifications, false);
        const Activity first = notification(1, QStringLiteral("n1"), setup.accountName());
        const Activity second = notification(2, QStringLiteral("n2"), setup.accountName());
        setup.user->slotBuildNotificationDisplay({first, second});
        QCOMPARE(setup.model()->rowCount(), 2);
        // The new list is taken as complete, so what it does not contain is removed. Row 0 then
        // holds the second notification.
        setup.user->slotBuildNotificationDisplay({second});
        QCOMPARE(setup.model()->rowCount(), 1);
        QCOMPARE(setup.row(0), second);
    }

    // A dismissal answered after a row above it went takes its own notification away.
    void lateDismissalRemovesItsOwnNotification()
    {
        UserSetup setup;
        const auto notifications = scopedConfigSwitch(&ConfigFile::optionalServerNotifications,
                                                      &ConfigFile::setOptionalServerNotifications, false);
        const Activity first = notification(1, QStringLiteral("n1"), setup.accountName());
        const Activity second = notification(2, QStringLiteral("n2"), setup.accountName());
        setup.server.activities().setNotifications(QStringLiteral("alice"),
                                                   QJsonArray{QJsonObject{{QStringLiteral("notification_id"), 1}},
                                                              QJsonObject{{QStringLiteral("notification_id"), 2}}});
        ReplyDelivery held;
        held.mode = ReplyDelivery::Mode::Hold;
        // Holds back the answer to the deletion of notification 2, once. The deletion of
        // notification 1 is answered normally and so overtakes it.
        setup.server.addFault(ServerFault::on("DELETE", notificationsPath + QStringLiteral("/2")).deliver(held).hits(1));
        setup.user->slotBuildNotificationDisplay({first, second});
        QCOMPARE(setup.row(1), second);

        setup.model()->slotTriggerDismiss(1); // answered once released
        // The first dismissal must have reached the server before the second one starts, or the
        // order of the answers would not be certain.
        QTRY_COMPARE(setup.server.heldReplyCount(), 1);
        setup.model()->slotTriggerDismiss(0);
        QTRY_COMPARE(setup.model()->rowCount(), 1);
        // The second notification has moved from row 1 to row 0 while its own dismissal still
        // waits, which is the one action left running.
        QCOMPARE(setup.row(0), second);
        QTRY_COMPARE(setup.user->runningNotificationActions(), 1);

        setup.server.releaseHeldReplies();
        QTRY_COMPARE(setup.user->runningNotificationActions(), 0);
        // The dismissal was asked for with row 1, which no longer exists. The row disappears only
        // if it is found by its notification and not by that number.
        QCOMPARE(setup.model()->rowCount(), 0);
    }

    void chatNotificationGoesToTheChatMessage()
    {
        UserSetup setup;
        QStringList balloons;
        // The hook receives the title in place of a balloon on the desktop, so the test can read
        // what would have been shown.
        Systray::instance()->setBalloonHook(
            [&balloons](const QString &title, const QString &, int) { balloons.append(title); });
        Activity chat = notification(7, QStringLiteral("Bob wrote"), setup.accountName());
        chat.objectType = QStringLiteral("chat");
        chat.parleyNotificationData.messageId = QStringLiteral("m1");
        chat.parleyNotificationData.conversationToken = QStringLiteral("tok");
        QSignalSpy popUps(Logger::instance(), &Logger::guiLog);
        setup.user->slotBuildNotificationDisplay({chat});
        QCOMPARE(balloons, QStringList{QStringLiteral("Bob wrote")});
        // A chat message goes to the tray's balloon and not through the logger's signal, so it
        // must not appear in both.
        QVERIFY(popUps.isEmpty());
        QCOMPARE(setup.model()->rowCount(), 1);
    }

    void notifiedIdsAreForgottenAfterAnHourWithoutPopUp()
    {
        UserSetup setup;
        QSignalSpy popUps(Logger::instance(), &Logger::guiLog);
        setup.user->slotBuildNotificationDisplay({notification(1, QStringLiteral("n1"), setup.accountName())});
        // The id is still remembered after 59 minutes, so the same notification brings no second
        // pop-up.
        setup.clock.advance(59min);
        setup.user->slotBuildNotificationDisplay({notification(1, QStringLiteral("n1"), setup.accountName())});
        QCOMPARE(popUps.count(), 1);
        setup.clock.advance(2min);
        // The filter does not clear; a gate check does.
        setup.user->slotBuildNotificationDisplay({notification(2, QStringLiteral("n2"), setup.accountName())});
        setup.user->slotBuildNotificationDisplay({notification(1, QStringLiteral("n1"), setup.accountName())});
        QCOMPARE(popUps.count(), 3);
    }

    // Calls

    void callDialogs_data()
    {
        // Names the one circumstance that differs from the normal case; an empty text means that
        // nothing stands in the way of the dialog.
        QTest::addColumn<QString>("condition");
        QTest::addColumn<int>("dialogs");
        QTest::newRow("shown once per call") << "" << 1;
        QTest::newRow("do not disturb") << "dnd" << 0;
        QTest::newRow("call notifications off") << "off" << 0;
        QTest::newRow("not allowed") << "notAllowed" << 0;
    }

    void callDialogs()
    {
        QFETCH(QString, condition);
        QFETCH(int, dialogs);

        UserSetup setup;
        QQmlApplicationEngine engine;
        // The dialogs are created in the tray's engine, so it has to be set before the first call
        // arrives.
        Systray::instance()->setTrayEngine(&engine);
        if (condition == QLatin1String("dnd")) {
            setup.server.userStatus(QStringLiteral("alice"))[QStringLiteral("status")] = QStringLiteral("dnd");
            // The status is asked for only when the account has this capability, so it is
            // announced before the fetch.
            setup.state->account()->setCapabilities(
                {{QStringLiteral("user_status"), QVariantMap{{QStringLiteral("enabled"), true}}}});
            const auto connector = setup.state->account()->userStatusConnector();
            connector->fetchUserStatus();
            // Until the answer is in, the status is not yet "do not disturb", and a call arriving
            // now would open a dialog.
            QTRY_COMPARE(connector->userStatus().state(), UserStatus::OnlineStatus::DoNotDisturb);
        }
        // On for every row but "off". The result is kept so that the setting holds until the test
        // ends.
        const auto calls = scopedConfigSwitch(&ConfigFile::showCallNotifications, &ConfigFile::setShowCallNotifications,
                                              condition != QLatin1String("off"));
        setup.state->setDesktopNotificationsAllowed(condition != QLatin1String("notAllowed"));

        Activity call = notification(4242, QStringLiteral("Bob is calling"), setup.accountName());
        call.objectType = QStringLiteral("call");
        ActivityLink web;
        web.label = QStringLiteral("Answer");
        web.verb = "WEB";
        call.links = {web};
        setup.user->slotBuildIncomingCallDialogs({call});
        // The same call comes with each fetch while it rings. Its id has been seen, so no second
        // dialog may open.
        setup.user->slotBuildIncomingCallDialogs({call});
        QCOMPARE(openCallDialogs().size(), dialogs);
        // Rows that expect no dialog skip this loop; the count above has already checked them.
        for (QQuickWindow *window : openCallDialogs()) {
            QCOMPARE(window->property("subject").toString(), QStringLiteral("Bob is calling"));
            const QVariantMap link = window->property("links").toList().first().toMap();
            // ActivityLink holds the verb as a byte array. It has to reach QML as a string,
            // because script code would not find a byte array equal to "WEB".
            QCOMPARE(link.value(QStringLiteral("verb")).userType(), int(QMetaType::QString));
            QCOMPARE(link.value(QStringLiteral("verb")).toString(), QStringLiteral("WEB"));
            QVERIFY(saveScreenshot(window, QStringLiteral("call-notification-tray-user")));
            QStringList texts = TrayQml::visibleTexts(window->contentItem());
            QVERIFY(texts.contains(QStringLiteral("Bob is calling")));
            QVERIFY(texts.contains(QStringLiteral("Decline")));
            // Declining closes and frees the dialog.
            QPointer<QQuickWindow> guard(window);
            QMetaObject::invokeMethod(window, "closeNotification");
            QTRY_VERIFY(!guard);
        }
    }

    // Notification actions

    void notificationActions_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<int>("rowsLeft");
        QTest::newRow("accepted") << QByteArray("DELETE") << 200 << true << 0;
        QTest::newRow("server error") << QByteArray("DELETE") << 500 << true << 1;
        // Verbs are matched by exact case, so "get" is refused before a request is made and the
        // row stays.
        QTest::newRow("lower-case verb") << QByteArray("get") << 200 << false << 1;
    }

    void notificationActions()
    {
        QFETCH(QByteArray, verb);
        QFETCH(int, status);
        QFETCH(bool, sent);
        QFETCH(int, rowsLeft);

        UserSetup setup;
        const QString path = notificationsPath + QStringLiteral("/17");
        // The route takes any method, so a verb that should have been refused would be recorded
        // here instead of failing unseen.
        setup.server.addRoute("*", path, true, [status](const HttpRequest &, const QString &) {
            return HttpResponse::make(status,
                                      "<?xml version=\"1.0\"?><ocs><meta><statuscode>" + QByteArray::number(status)
                                          + "</statuscode></meta></ocs>",
                                      "text/xml");
        });
        setup.model()->addNotificationToActivityList(notification(17, QStringLiteral("n"), setup.accountName()));
        setup.user->slotSendNotificationRequest(setup.accountName(), setup.server.url().toString() + path, verb, 0);
        if (sent) {
            // The request is counted as running as soon as the call returns, and the count falls
            // back to 0 whether the answer is a success or an error.
            QCOMPARE(setup.user->runningNotificationActions(), 1);
            QTRY_COMPARE(setup.user->runningNotificationActions(), 0);
        }
        QCOMPARE(setup.server.requests(verb, path).size(), sent ? 1 : 0);
        // Only a successful answer takes the row away. After a 500 it stays, so the user can try
        // again.
        QTRY_COMPARE(setup.model()->rowCount(), rowsLeft);
        QCOMPARE(setup.user->runningNotificationActions(), 0);
        setup.user->slotRefreshNotifications();
        // With no action running any more, a refresh reaches the server: the second fetch after
        // the constructor's.
        QTRY_COMPARE(setup.fetches(), 2);
    }

    void actionLinksStayOnTheAccountsServer()
    {
        UserSetup setup;
        TestServer other;
        QVERIFY(startServer(other));
        LogCapture log;
        // The server has to list notification 17 too. Otherwise the refresh below would remove the
        // row as gone, and the check that it stays would fail for another reason.
        setup.server.activities().setNotifications(QStringLiteral("alice"),
                                                   QJsonArray{QJsonObject{{QStringLiteral("notification_id"), 17},
                                                                          {QStringLiteral("shouldNotify"), false}}});
        setup.model()->addNotificationToActivityList(notification(17, QStringLiteral("n"), setup.accountName()));
        // The path and verb would be valid on the account's own server; the host alone is wrong.
        // Nothing is started, so the count is compared at once.
        setup.user->slotSendNotificationRequest(setup.accountName(), other.url().toString() + notificationsPath,
                                                "DELETE", 0);
        QCOMPARE(setup.user->runningNotificationActions(), 0);
        setup.user->slotRefreshNotifications();
        // Waiting for the fetch also runs the event loop, which gives a request wrongly sent to
        // the other server time to arrive.
        QTRY_COMPARE(setup.fetches(), 2);
        QVERIFY(other.requests().isEmpty());
        QCOMPARE(setup.model()->rowCount(), 1);

        const QUrl base = setup.server.url();
        // A relative link is appended to the account's URL, with the missing slash put in.
        QCOMPARE(setup.user->notificationActionUrl(QStringLiteral("ocs/x")).toString(),
                 base.toString() + QStringLiteral("/ocs/x"));
        // An absolute https link to the server's own port gives an empty URL, so a matching port
        // is not enough.
        QVERIFY(setup.user->notificationActionUrl(QStringLiteral("https://127.0.0.1:%1/x").arg(base.port())).isEmpty());
    }

    // Activity entries

    void completedItems_data()
    {
        // The enum values travel through the table as plain numbers and are cast back in
        // completedItems().
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("renameTarget");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("preview");

        QTest::newRow("created upload") << int(FsWalkEnums::FSWALK_INSTRUCTION_NEW) << int(SyncFileItem::Up) << ""
                                        << "You created a.txt" << true;
        QTest::newRow("download") << int(FsWalkEnums::FSWALK_INSTRUCTION_NEW) << int(SyncFileItem::Down) << ""
                                  << "Synced a.txt" << true;
        // A deleted file has nothing left to preview, so this is the one row without a picture.
        QTest::newRow("deletion") << int(FsWalkEnums::FSWALK_INSTRUCTION_REMOVE) << int(SyncFileItem::Up) << ""
                                  << "You deleted a.txt" << false;
        // The message names the file by its new name, and the entry keeps that name in renamedFile
        // as well.
        QTest::newRow("rename") << int(FsWalkEnums::FSWALK_INSTRUCTION_RENAME) << int(SyncFileItem::Up) << "b.txt"
                                << "You renamed b.txt" << true;
    }

    void completedItems()
    {
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(QString, renameTarget);
        QFETCH(QString, message);
        QFETCH(bool, preview);

        UserSetup setup;
        Folder *folder = setup.addFolder();
        // Puts an empty file where the folder expects "a.txt", so that the entry refers to
        // something on disk.
        QFile file(folder->path() + QStringLiteral("a.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const auto done = item(QStringLiteral("a.txt"), FsWalkEnums::SyncInstructions(instruction), SyncFileItem::Success,
                               SyncFileItem::Direction(direction));
        done->_renameTarget = renameTarget;
        // The dispatcher reaches the user through a signal that carries only the alias, from which
        // the user has to find the folder. The row is there when the emit returns.
        Q_EMIT ProgressDispatcher::instance()->itemCompleted(QStringLiteral("f"), done, ErrorCategory::NoError);

        QCOMPARE(setup.model()->rowCount(), 1);
        const Activity entry = setup.row(0);
        QCOMPARE(entry.message, message);
        QCOMPARE(entry.type, Activity::SyncFileItemType);
        QCOMPARE(entry.renamedFile, renameTarget);
        QCOMPARE(entry.previews.size(), preview ? 1 : 0);
        if (preview) {
            QVERIFY(entry.previews.first().isMimeTypeIcon);
            QCOMPARE(entry.previews.first().mimeType, QStringLiteral("text/plain"));
            // The icon is loaded from the account's server. The slash is part of the check, so a
            // longer host or port would not pass.
            QVERIFY(entry.previews.first().source.startsWith(setup.server.url().toString() + QStringLiteral("/")));
        }
    }

    void failedItems_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("resolve");

        QTest::newRow("ignored: the summary row") << "i.txt" << int(SyncFileItem::FileIgnored) << 1 << false;
        // The status alone does not make a conflict: the name lacks the mark of a conflict copy,
        // so there is nothing to resolve and no row. The next row has such a name and is listed.
        QTest::newRow("conflict that is no conflict copy") << "c.txt" << int(SyncFileItem::Conflict) << 0 << false;
        QTest::newRow("conflict copy")
            << "c (conflicted copy 2024-01-01 101010).txt" << int(SyncFileItem::Conflict) << 1 << true;
        QTest::newRow("case clash") << "C.txt" << int(SyncFileItem::FileNameClash) << 1 << true;
        QTest::newRow("normal error") << "e.txt" << int(SyncFileItem::NormalError) << 1 << false;
    }

    void failedItems()
    {
        QFETCH(QString, file);
        QFETCH(int, status);
        QFETCH(int, rows);
        QFETCH(bool, resolve);

        UserSetup setup;
        setup.addFolder();
        QSignalSpy popUps(Logger::instance(), &Logger::guiLog);
        Q_EMIT ProgressDispatcher::instance()->itemCompleted(
            QStringLiteral("f"), item(file, FsWalkEnums::FSWALK_INSTRUCTION_NEW, SyncFileItem::Status(status)),
            ErrorCategory::GenericError);
        QCOMPARE(setup.model()->rowCount(), rows);
        // Problems with single items are listed quietly; none of these results may interrupt the
        // user.
        QVERIFY(popUps.isEmpty());
        if (!rows)
            return;
        const Activity entry = setup.row(0);
        // Only conflict copies and case clashes can be resolved by the user, so only they carry a
        // link.
        QCOMPARE(entry.links.size(), resolve ? 1 : 0);
        if (resolve) {
            QCOMPARE(entry.links.first().label, QStringLiteral("Resolve conflict"));
            QCOMPARE(entry.links.first().verb, QByteArray("FIX_CONFLICT_LOCALLY"));
            // Marks the link as the main action of the row.
            QVERIFY(entry.links.first().primary);
        }
    }

    void itemsOfOtherAccountsAreIgnored()
    {
        UserSetup setup;
        // No folder has the alias "nope", so neither the finished item nor the error below belongs
        // to this user's account.
        Q_EMIT ProgressDispatcher::instance()->itemCompleted(
            QStringLiteral("nope"), item(QStringLiteral("a"), FsWalkEnums::FSWALK_INSTRUCTION_NEW, SyncFileItem::Success),
            ErrorCategory::NoError);
        Q_EMIT ProgressDispatcher::instance()->syncError(QStringLiteral("nope"), QStringLiteral("x"),
                                                         ErrorCategory::GenericError);
        QCOMPARE(setup.model()->rowCount(), 0);
    }

    void itemErrorsExpire()
    {
        UserSetup setup;
        Folder *folder = setup.addFolder();
        QSignalSpy popUps(Logger::instance(), &Logger::guiLog);
        // The empty text in third place after the status leaves the entry without a file, so it is
        // filed under the folder itself.
        Q_EMIT ProgressDispatcher::instance()->addErrorToGui(QStringLiteral("f"), SyncFileItem::Conflict,
                                                             QStringLiteral("locked"), QString(),
                                                             ErrorCategory::GenericError);
        QCOMPARE(setup.model()->errorsList().size(), 1);
        const Activity entry = setup.model()->errorsList().first();
        QCOMPARE(entry.subject, folder->shortGuiLocalPath());
        QVERIFY(entry.links.isEmpty()); // names no file: nothing to resolve
        QCOMPARE(popUps.count(), 1);

        // The entry is still there after 599 s and gone after 599 + 61 = 660 s, so its lifetime
        // ends between the two. Only the clock moves; no other event removes it.
        setup.clock.advance(599s);
        QCOMPARE(setup.model()->errorsList().size(), 1);
        setup.clock.advance(61s);
        QVERIFY(setup.model()->errorsList().isEmpty());
        QCOMPARE(setup.model()->rowCount(), 0);
    }

    void folderErrors()
    {
        UserSetup setup;
        Folder *folder = setup.addFolder();
        // Full storage on the server is the case in which a folder error offers a retry.
        Q_EMIT ProgressDispatcher::instance()->syncError(QStringLiteral("f"), QStringLiteral("full"),
                                                         ErrorCategory::InsufficientRemoteStorage);
        QCOMPARE(setup.model()->errorsList().size(), 1);
        const Activity entry = setup.model()->errorsList().first();
        QCOMPARE(entry.type, Activity::SyncResultType);
        QCOMPARE(entry.message, folder->shortGuiLocalPath());
        QCOMPARE(entry.links.size(), 1);
        QCOMPARE(entry.links.first().label, QStringLiteral("Retry all uploads"));
        // The link carries the folder's local path, which tells the action whose uploads to retry.
        QCOMPARE(entry.links.first().link, folder->path());
        // Minus one means no expiry, unlike the item errors above, which leave by themselves.
        QCOMPARE(entry.expireAtMsecs, qint64(-1));
    }

    void runPhases()
    {
        UserSetup setup;
        setup.addFolder();
        // Another account's user hears the folder too and must not report it.
        AccountState *other = AccountManager::instance()->addAccount(AccountManager::createAccount());
        // Both users receive this signal, but the folder belongs to alice's account, so the error
        // is hers.
        Q_EMIT ProgressDispatcher::instance()->syncError(QStringLiteral("f"), QStringLiteral("boom"),
                                                         ErrorCategory::GenericError);
        QSignalSpy conflicts(ProgressDispatcher::instance(), &ProgressDispatcher::folderConflicts);
        ProgressInfo progress;
        progress._status = ProgressInfo::Done;
        Q_EMIT ProgressDispatcher::instance()->progressInfo(QStringLiteral("f"), progress);
        // One signal shows that alice's user alone reports the end of the run, and that it does so
        // even when the list of conflicts is empty.
        QCOMPARE(conflicts.count(), 1);
        QCOMPARE(conflicts.first().at(0).toString(), QStringLiteral("f"));
        QVERIFY(conflicts.first().at(1).toStringList().isEmpty());

        // A fresh folder's last run discovered everything locally.
        progress._status = ProgressInfo::Reconcile;
        // Called on the user directly. Reconciling after a complete local discovery clears the old
        // errors, here the "boom" from above.
        setup.user->slotProgressInfo(QStringLiteral("f"), progress);
        QVERIFY(setup.model()->errorsList().isEmpty());
        AccountManager::instance()->deleteAccount(other);
    }

    // An unresolved conflict stays listed while its copy is on disk, also after a run that does
    // not report it again (one that skips its folder or stops before it); reported again, it
    // replaces its entry.
    void conflictsStayWhileTheirCopyIsOnDisk()
    {
        UserSetup setup;
        Folder *folder = setup.addFolder();
        const QString copy = QStringLiteral("c (conflicted copy 2024-01-01 101010).txt");
        // The file has to exist, since its presence on disk is what keeps the entry alive in the
        // runs below.
        QFile file(folder->path() + copy);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const auto report = [&] {
            Q_EMIT ProgressDispatcher::instance()->itemCompleted(
                QStringLiteral("f"), item(copy, FsWalkEnums::FSWALK_INSTRUCTION_IGNORE, SyncFileItem::Conflict),
                ErrorCategory::NoError);
        };
        // Sends one phase of a run through the dispatcher, so a test can play a run that reports
        // nothing in between.
        const auto runPhase = [&](ProgressInfo::Status status) {
            ProgressInfo progress;
            progress._status = status;
            Q_EMIT ProgressDispatcher::instance()->progressInfo(QStringLiteral("f"), progress);
        };
        report();
        QCOMPARE(setup.model()->allConflicts().size(), 1);

        QSignalSpy conflicts(ProgressDispatcher::instance(), &ProgressDispatcher::folderConflicts);
        // This run does not mention the conflict. Reconciling must spare the entry because the
        // copy exists, and the end of the run still has to name it in folderConflicts.
        runPhase(ProgressInfo::Reconcile);
        runPhase(ProgressInfo::Done);
        QCOMPARE(setup.model()->allConflicts().size(), 1);
        QCOMPARE(conflicts.last().at(1).toStringList(), QStringList{copy});

        runPhase(ProgressInfo::Reconcile);
        report();
        // Still one: the new report takes the place of the old entry and does not stand beside it.
        QCOMPARE(setup.model()->allConflicts().size(), 1);

        QVERIFY(QFile::remove(folder->path() + copy));
        // Reconciling looks at the disk again. With the copy deleted the conflict counts as
        // resolved, although no run has reported it so.
        runPhase(ProgressInfo::Reconcile);
        QVERIFY(setup.model()->allConflicts().isEmpty());
    }
};

QTEST_MAIN(TestTrayUser)
#include "testtrayuser.moc"
