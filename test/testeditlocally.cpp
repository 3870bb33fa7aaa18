// SPDX-License-Identifier: GPL-2.0-or-later
// Edit-locally links from the server's web page, against the test server: the link checks, the
// token check, the folder search, the single-file sync, locking and opening, the errors with
// their boxes and activity entries, and the loading dialog.
#include "account.h"
#include "accountmanager.h"
#include "desktopsession.h"
#include "editlocallyjob.h"
#include "editlocallymanager.h"
#include "folder.h"
#include "folderfixture.h"
#include "folderman.h"
#include "logcapture.h"
#include "manualclock.h"
#include "netfixture.h"
#include "notificationrecorder.h"
#include "openlocaleditorendpoint.h"
#include "progressdispatcher.h"
#include "qmlwarningguard.h"
#include "screenshot.h"
#include "scriptedprompt.h"
#include "skarvelgui.h"
#include "systray.h"
#include "testserver.h"
#include "trayqml.h"
#include "urlrecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace SKV;
using namespace SKV::Test;
using namespace std::chrono_literals;

namespace {

// The request paths checked below spell this name out, as in "/remote.php/dav/files/alice/", so a
// change here has to be made there too.
const QString alice = QStringLiteral("alice");
// Tests compare the whole list of asked prompts with this one name, so a second box fails them
// just as a missing one does.
const QString boxName = QStringLiteral("editLocallyError");

// Repeats the twelve characters of the alphabet up to the size: 128 gives ten rounds and eight
// characters more. A non-null extra replaces the character at size / 2, index 64 for 128, so the
// length stays the same. It needs a size of at least 1.
QString makeToken(int size, QChar extra = QChar())
{
    QString token;
    const QString alphabet = QStringLiteral("aZ09bY18cX27");
    for (int i = 0; i < size; ++i)
        token += alphabet.at(i % alphabet.size());
    if (!extra.isNull())
        token[size / 2] = extra;
    return token;
}

// The length that passes the link check; refusedLinks_data() tries 127 and 129 on either side of
// it. It is also the default token of EditSetup::link().
const QString token = makeToken(128);

// Runs the folder manager's timers until the condition holds.
template<typename Condition>
bool drive(ManualClock &clock, Condition condition)
{
    // Events are processed between the tries, so network replies and queued calls get their turn.
    // The limit of ten seconds is real time, whatever the manual clock shows, and running into it
    // returns false, which is why callers wrap this in QVERIFY.
    return QTest::qWaitFor(
        [&] {
            // The clock moves before the condition is looked at, so even a condition that already
            // holds costs one step of 250 ms.
            clock.advance(250ms);
            return condition();
        },
        10000);
}

// Alice's account in the account manager with folders of her files, the URL seam, the prompts
// seam and the tray's engine for the loading dialog.
struct EditSetup
{
    // The order of the members matters: the editor endpoint takes the server's address while it is
    // being constructed, so the server has to be declared first.
    TestServer server;
    OpenLocalEditorEndpoint editor{&server};
    ManualClock clock;
    // Held by pointer so that the destructor can end the manager at a chosen moment, ahead of the
    // account manager's shutdown, instead of with the other members.
    std::unique_ptr<FolderMan> manager = std::make_unique<FolderMan>();
    QTemporaryDir dir;
    AccountPtr account;
    // Comes from the account manager and is not deleted here; addFolder() hands it to each new
    // folder.
    AccountState *state = nullptr;
    UrlRecorder urls;
    ScriptedPrompt prompt;

    // The server has to run before the account is made for it. The state is then set to Connected
    // by hand, so a test can open links at once without waiting for a connection.
    EditSetup()
    {
        startServer(server);
        account = makeAccount(server, alice, QStringLiteral("secret"));
        state = AccountManager::instance()->addAccount(account);
        state->setState(AccountState::Connected);
    }
    ~EditSetup()
    {
        // Every job of the test has ended; its folder goes before its account.
        QTRY_COMPARE(EditLocallyManager::instance()->jobCount(), 0);
        manager.reset();
        AccountManager::instance()->shutdown();
    }

    // The alias also names the local directory inside the temporary one, so two folders of one
    // test need different aliases. The default remote path "/" makes the folder sync the whole
    // account, which decides whether errors reach the activity list.
    Folder *addFolder(const QString &alias, const QString &remote = QStringLiteral("/"))
    {
        QDir().mkpath(dir.filePath(alias));
        FolderDefinition def;
        def.alias = alias;
        // The closing slash is needed: fileUrl() appends the relative path straight to the
        // folder's path.
        def.localPath = dir.filePath(alias) + QLatin1Char('/');
        def.journalPath = QStringLiteral(".sync_test.db");
        def.targetPath = remote;
        return manager->addFolder(state, def);
    }

    // Takes a path without a leading slash. For "Docs/Report.txt" the parent "Docs" is made first;
    // for "a.txt" QFileInfo gives "." as the parent and no directory is needed.
    void writeRemote(const QString &path, const QByteArray &content = "content")
    {
        const QString parent = QFileInfo(path).path();
        if (parent != QLatin1String("."))
            server.tree(alice)->makePath(parent);
        FileTree::Error error;
        // A failing check in a helper returns from the helper only; the calling test is marked as
        // failed but runs on.
        QVERIFY(server.tree(alice)->writeFile(path, content, 1700000000, &error));
    }

    // The user id with its host and port is the first component of the URL's path, not its
    // authority, which is "open". The path follows without a leading slash, while the tokens added
    // to the editor endpoint name their files with one.
    QUrl link(const QString &path, const QString &withToken = token) const
    {
        return QUrl(QStringLiteral("cv://open/%1/%2?token=%3").arg(account->userIdAtHostWithPort(), path, withToken));
    }

    // Opens the link and waits for its job to end.
    void open(const QString &path)
    {
        EditLocallyManager::instance()->editLocally(link(path));
        // A count of zero only tells that the job is over, not how it went: success and error both
        // end here, so the tests check the opened URLs and the prompts afterwards.
        QVERIFY(drive(clock, [] { return EditLocallyManager::instance()->jobCount() == 0; }));
    }

    // A list of one, for comparison with all URLs opened so far: a file opened twice or a second
    // URL fails the comparison too.
    QList<QUrl> fileUrl(Folder *folder, const QString &path) const
    {
        return {QUrl::fromLocalFile(folder->path() + path)};
    }

    // Counts the POST requests below the endpoint's path, whatever token follows it and whether
    // the server accepted it. Clearing the server's requests also resets this number.
    int tokenChecks() const
    {
        int count = 0;
        for (const HttpRequest &request : server.requests("POST"))
            count += request.path.startsWith(QLatin1String("/ocs/v2.php/apps/files/api/v1/openlocaleditor/")) ? 1 : 0;
        return count;
    }
};

} // namespace

// The tray, the edit-locally manager, the account manager and the progress dispatcher are single
// instances that outlive a test. What a test leaves in them would reach the next one, so
// EditSetup's destructor waits for the jobs and shuts the accounts down, and cleanup() looks after
// the dialog and the display override.
class TestEditLocally : public QObject
{
    Q_OBJECT

    QQmlApplicationEngine *_engine = nullptr;

private Q_SLOTS:
    // Runs once before the tests. The engine is a child of the test object and stays with the tray
    // for the whole run, so the dialogs of all tests come from the same engine.
    void initTestCase()
    {
        _engine = new QQmlApplicationEngine(this);
        Systray::instance()->setTrayEngine(_engine);
        registerTrayQmlTypes();
        // The tests play a desktop, where the loading dialog shows.
        DesktopSession::setHeadlessOverride(false);
    }

    // The override is static and would outlast this object. During the run cleanup() keeps it at
    // false; only here is it taken away.
    void cleanupTestCase() { DesktopSession::setHeadlessOverride(std::nullopt); }

    // Qt Test calls this after each test function and each data row, also after a failed one. That
    // is why headlessOpensNoDialog() can leave the override at true. A test's EditSetup is already
    // destroyed here, so a loading dialog that is still there was left behind.
    void cleanup()
    {
        DesktopSession::setHeadlessOverride(false);
        QVERIFY(!Systray::instance()->editFileLocallyLoadingDialog());
    }

    // The parts are user id, relative path and token. The first component of the URL's path
    // becomes the user id and the rest is joined again: "//a@h//b//c.txt" gives "a@h" and
    // "b/c.txt". With a single component all three parts stay empty, even the token "t4", whereas
    // a missing token leaves the other two filled.
    void parsesPathAndTokenOnly_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("link") << "cv://open/a@h:8/Docs/My%20File.txt?token=t1" << QStringList{"a@h:8", "Docs/My File.txt", "t1"};
        QTest::newRow("other scheme and host") << "https://example.org/a@h/b/c.txt?token=t2&x=1"
                                               << QStringList{"a@h", "b/c.txt", "t2"};
        QTest::newRow("empty parts dropped") << "cv://open//a@h//b//c.txt?token=t3" << QStringList{"a@h", "b/c.txt", "t3"};
        QTest::newRow("one component") << "cv://open/a@h?token=t4" << QStringList{"", "", ""};
        QTest::newRow("no token") << "cv://open/a@h/c.txt" << QStringList{"a@h", "c.txt", ""};
    }

    void parsesPathAndTokenOnly()
    {
        QFETCH(QString, url);
        QFETCH(QStringList, parts);
        const auto data = EditLocallyManager::parseEditLocallyUrl(QUrl(url));
        // The extra parentheses keep the commas of the braced list from being read as separators
        // of the macro's arguments.
        QCOMPARE((QStringList{data.userId, data.relPath, data.token}), parts);
    }

    // Links refused before the server is asked: a box after the loading dialog showed, or only a
    // log line for links that are not whole.
    void refusedLinks_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("linkToken");
        QTest::addColumn<bool>("direct"); // handed to the job as it is, past the URL's parsing
        // An empty message marks a row without dialog and box; only then is the logged text of the
        // next column compared.
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logged");
        const QString badPath = QStringLiteral("Invalid file path was provided.");
        const QString badToken = QStringLiteral("Invalid token received.");
        // One character too short here and one too long in the next row, both of allowed
        // characters, so only the length can be the reason for the refusal.
        QTest::newRow("127 characters") << "a.txt" << makeToken(127) << false << badToken << "";
        QTest::newRow("129 characters") << "a.txt" << makeToken(129) << false << badToken << "";
        // The hyphen replaces a character in the middle, so the token still has 128 of them and
        // only the character itself is wrong.
        QTest::newRow("hyphen") << "a.txt" << makeToken(128, QLatin1Char('-')) << false << badToken << "";
        // Cleaned, this path would be a plain "a.txt" inside the account; it is refused all the
        // same, for having the ".." at all.
        QTest::newRow("dot dot") << "Docs/../a.txt" << token << false << badPath << "";
        // Cleaning a path keeps a leading "..": these must not reach the server either.
        QTest::newRow("leading dot dot") << "../a.txt" << token << true << badPath << "";
        QTest::newRow("two leading dot dots") << "../../Docs/a.txt" << token << true << badPath << "";
        QTest::newRow("encoded dot dot") << "%2E%2E/a.txt" << token << false << badPath << "";
        QTest::newRow("dot dot alone") << ".." << token << true << badPath << "";
        // Has to go past the URL's parsing, which drops empty components: as a link it would
        // arrive as "Docs/a.txt" and be a good path.
        QTest::newRow("double slash") << "Docs//a.txt" << token << true << badPath << "";
        QTest::newRow("trailing slash") << "Docs/a.txt/" << token << true << badPath << "";
        QTest::newRow("one component") << "" << token << false << ""
                                       << "Invalid URL for file local editing: ";
        QTest::newRow("no token") << "a.txt" << "" << false << "" << "Invalid URL for file local editing: missing token";
    }

    void refusedLinks()
    {
        QFETCH(QString, path);
        QFETCH(QString, linkToken);
        QFETCH(bool, direct);
        QFETCH(QString, message);
        QFETCH(QString, logged);
        EditSetup setup;
        // Both dialog lines are debug output of this category; without the rule their counts would
        // be 0 for every row.
        QLoggingCategory::setFilterRules(QStringLiteral("corvane.gui.systray.debug=true"));
        LogCapture log;
        const QString userId = setup.account->userIdAtHostWithPort();
        if (direct) {
            // The method is called by its name, so a renamed method or other parameter types show
            // up only at run time, as a false result. In the same thread the call is direct and
            // its effects are there when it returns.
            QVERIFY(QMetaObject::invokeMethod(EditLocallyManager::instance(), "createJob", Q_ARG(QString, userId),
                                              Q_ARG(QString, path), Q_ARG(QString, linkToken)));
        } else {
            QUrl url(QStringLiteral("cv://open/%1/%2").arg(userId, path));
            // An empty token leaves the query out altogether instead of sending an empty "token=".
            if (!linkToken.isEmpty())
                url.setQuery(QStringLiteral("token=") + linkToken);
            EditLocallyManager::instance()->editLocally(url);
        }
        // Reset before the checks: a failing check returns from the test at once and would leave
        // the rules on for the tests after it.
        QLoggingCategory::setFilterRules(QString());

        // No event loop runs between the link and these checks, so the refusal, its box and the
        // end of the job all have to happen within the call.
        QCOMPARE(log.count(QStringLiteral("Opening a file local editing dialog...")), message.isEmpty() ? 0 : 1);
        QCOMPARE(log.count(QStringLiteral("Closing a file local editing dialog...")), message.isEmpty() ? 0 : 1);
        QCOMPARE(setup.prompt.asked(), message.isEmpty() ? QStringList() : QStringList{boxName});
        if (!message.isEmpty()) {
            QCOMPARE(setup.prompt.lastMessage().text, message);
            QCOMPARE(setup.prompt.lastMessage().informativeText, QStringLiteral("Please try again."));
            QCOMPARE(setup.prompt.lastMessage().kind, UserPrompt::Kind::Warning);
        } else {
            QCOMPARE(log.count(logged), 1);
        }
        QCOMPARE(setup.tokenChecks(), 0);
        QCOMPARE(EditLocallyManager::instance()->jobCount(), 0);
    }

    // A synced file below an unchanged folder: no download, the lock, its notification, the
    // file opened; the token reaches no log line.
    void syncedFileIsLockedAndOpened()
    {
        EditSetup setup;
        NotificationRecorder notifications;
        QVERIFY(notifications.isRegistered());
        setup.writeRemote(QStringLiteral("Docs/Report.txt"));
        Folder *folder = setup.addFolder(QStringLiteral("f"));
        // This run puts the file on disk and into the journal. Without it the job would have to
        // download the file and the check for a missing GET below would fail.
        QVERIFY(runFolder(folder));
        setup.account->setCapabilities({{"files", QVariantMap{{"locking", "1.0"}}}});
        setup.editor.addToken(alice, QStringLiteral("/Docs/Report.txt"), token);
        // Forgets the requests of the first run, whose download of the same file would otherwise
        // be found by the GET check below.
        setup.server.clearRequests();

        // Wide on purpose, with the HTTP logger included: the search for the token is worth only
        // as much as the lines it goes through.
        QLoggingCategory::setFilterRules(QStringLiteral("corvane.*.debug=true\nsync.*.debug=true\nsync.httplogger.info=true"));
        LogCapture log;
        setup.open(QStringLiteral("Docs/Report.txt"));
        QLoggingCategory::setFilterRules(QString());

        QCOMPARE(setup.urls.openedUrls(), setup.fileUrl(folder, QStringLiteral("Docs/Report.txt")));
        QVERIFY(setup.prompt.asked().isEmpty());
        QCOMPARE(setup.server.fileLock(alice, QStringLiteral("Docs/Report.txt")).owner, alice);
        QTRY_COMPARE(notifications.notifications().size(), 1);
        QCOMPARE(notifications.notifications().first().summary, QStringLiteral("File Report.txt now locked."));
        // Only the start is compared, since the time that follows depends on the lock.
        QVERIFY(notifications.notifications().first().body.startsWith(QStringLiteral("Lock will last for ")));

        const auto checks = setup.server.requests("POST");
        // Also guards the call of first() below, which would fail on an empty list. That line
        // further relies on the token check being the first POST since the requests were cleared.
        QCOMPARE(setup.tokenChecks(), 1);
        // The network layer sends the query of a POST without body as its body.
        QCOMPARE(checks.first().body, QByteArray("path=%2FDocs%2FReport.txt"));
        QVERIFY(setup.server.requests("GET", QStringLiteral("/remote.php/dav/files/alice/Docs/Report.txt")).isEmpty());
        // With nothing captured the loop below would pass without having looked at anything.
        QVERIFY(!log.lines().isEmpty());
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(token), qPrintable(line));
    }

    // A file in the folder's root that is not on disk yet: a single-item sync downloads it first.
    // Without locking on the server nothing is notified.
    void rootFileIsDownloadedThenOpened()
    {
        EditSetup setup;
        NotificationRecorder notifications;
        Folder *folder = setup.addFolder(QStringLiteral("f"));
        // Runs before the file is written to the server, so the folder is in sync but "new.txt" is
        // missing on disk.
        QVERIFY(runFolder(folder));
        setup.writeRemote(QStringLiteral("new.txt"), "fresh");
        setup.editor.addToken(alice, QStringLiteral("/new.txt"), token);

        setup.open(QStringLiteral("new.txt"));

        QCOMPARE(setup.urls.openedUrls(), setup.fileUrl(folder, QStringLiteral("new.txt")));
        QFile file(folder->path() + QStringLiteral("new.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("fresh"));
        QVERIFY(setup.prompt.asked().isEmpty());
        // There is no event to wait for when nothing should come, so a late notification gets a
        // short time to arrive before the list is checked.
        QTest::qWait(20);
        QVERIFY(notifications.notifications().isEmpty());
    }

    // Errors close the dialog, show the box and post an entry to the activity list when a folder
    // syncs the whole account.
    void refusedTokenIsReported()
    {
        EditSetup setup;
        // The folder covers the whole account, as an activity entry needs. No token is added to
        // the editor endpoint in this test, so the server turns down a token that is well formed.
        Folder *folder = setup.addFolder(QStringLiteral("f"));
        setup.writeRemote(QStringLiteral("a.txt"));
        QSignalSpy posted(ProgressDispatcher::instance(), &ProgressDispatcher::addErrorToGui);

        setup.open(QStringLiteral("a.txt"));

        const QString message = QStringLiteral("Could not validate the request to open a file from server.");
        QCOMPARE(setup.tokenChecks(), 1);
        QCOMPARE(setup.prompt.asked(), QStringList{boxName});
        QCOMPARE(setup.prompt.lastMessage().text, message);
        QCOMPARE(posted.count(), 1);
        QCOMPARE(posted.first().at(0).toString(), folder->alias());
        QCOMPARE(posted.first().at(1).value<SyncFileItem::Status>(), SyncFileItem::SoftError);
        QCOMPARE(posted.first().at(2).toString(), message);
        QCOMPARE(posted.first().at(3).toString(), QStringLiteral("Please try again."));
        QVERIFY(setup.urls.openedUrls().isEmpty());
    }

    // Folders of "/Docs" and "/Documents" do not take each other's files; an excluded folder
    // hides its files, and without a folder of the whole account nothing is posted.
    void folderSearchByPathComponents()
    {
        EditSetup setup;
        Folder *docs = setup.addFolder(QStringLiteral("a"), QStringLiteral("/Docs"));
        Folder *documents = setup.addFolder(QStringLiteral("b"), QStringLiteral("/Documents"));
        // This folder only has to exist, as a candidate the search must pass over.
        Q_UNUSED(docs)
        setup.writeRemote(QStringLiteral("Documents/x.txt"));
        setup.writeRemote(QStringLiteral("Documents/Private/y.txt"));
        QVERIFY(runFolder(documents));
        // Set after the run, so "y.txt" is already on disk when its link is opened. The block list
        // alone hides it; its entries are relative to the folder and end with a slash.
        documents->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, {QStringLiteral("Private/")});
        setup.editor.addToken(alice, QStringLiteral("/Documents/x.txt"), token);
        // Differs from the usual token in its middle character, since "Q" is not in the alphabet.
        // Both tokens are known to the server, so the second link gets past the token check and
        // fails in the folder search.
        const QString otherToken = makeToken(128, QLatin1Char('Q'));
        setup.editor.addToken(alice, QStringLiteral("/Documents/Private/y.txt"), otherToken);
        QSignalSpy posted(ProgressDispatcher::instance(), &ProgressDispatcher::addErrorToGui);

        setup.open(QStringLiteral("Documents/x.txt"));
        QCOMPARE(setup.urls.openedUrls(), setup.fileUrl(documents, QStringLiteral("x.txt")));

        // Done by hand because open() uses the default token.
        EditLocallyManager::instance()->editLocally(setup.link(QStringLiteral("Documents/Private/y.txt"), otherToken));
        QVERIFY(drive(setup.clock, [] { return EditLocallyManager::instance()->jobCount() == 0; }));
        QCOMPARE(setup.prompt.asked(), QStringList{boxName});
        QCOMPARE(setup.prompt.lastMessage().text,
                 QStringLiteral("Could not find a file for local editing. Make sure it is not excluded via selective sync."));
        // The path is the one of the link, seen from the account's root, not the folder's
        // "Private/y.txt".
        QCOMPARE(setup.prompt.lastMessage().informativeText, QStringLiteral("Documents/Private/y.txt"));
        QCOMPARE(posted.count(), 0);
    }

    // A run of the folder is stopped with its errors silenced, and started again once the file
    // is open.
    void runningSyncIsStoppedAndRestarted()
    {
        EditSetup setup;
        Folder *folder = setup.addFolder(QStringLiteral("f"));
        QVERIFY(runFolder(folder));
        setup.writeRemote(QStringLiteral("big.bin"));
        setup.writeRemote(QStringLiteral("a.txt"));
        setup.editor.addToken(alice, QStringLiteral("/a.txt"), token);
        ServerFault stall;
        stall.method = "GET";
        stall.path = QStringLiteral("/remote.php/dav/files/alice/big.bin");
        // The missing reply is what keeps the run going, not the size of the file. It happens
        // once, so the restarted run can download the file and end.
        stall.delivery.mode = ReplyDelivery::Mode::NoReply;
        stall.times = 1;
        setup.server.addFault(stall);
        folder->startSync();
        // Waits until the stalled request has reached the server; from then on the run cannot end
        // by itself and the link surely meets a running sync.
        QTRY_VERIFY(!setup.server.requests("GET", stall.path).isEmpty());
        QVERIFY(folder->isSyncRunning());
        // Created after the first start, so it counts only the starts caused by the link.
        QSignalSpy started(folder, &Folder::syncStarted);

        EditLocallyManager::instance()->editLocally(setup.link(QStringLiteral("a.txt")));
        // Waits for the opened file rather than for the end of the job, unlike open(), so that the
        // starts can be counted before the clock moves on.
        QVERIFY(drive(setup.clock, [&] { return !setup.urls.openedUrls().isEmpty(); }));
        QCOMPARE(setup.urls.openedUrls(), setup.fileUrl(folder, QStringLiteral("a.txt")));
        const int startsBeforeOpening = started.count();
        QVERIFY(startsBeforeOpening >= 1); // the single-item sync
        // With one start for the single-item sync this waits for the second, the restart of the
        // stopped run.
        QVERIFY(drive(setup.clock, [&] { return started.count() == startsBeforeOpening + 1; }));
        QVERIFY(setup.prompt.asked().isEmpty());
        // Lets the restarted run finish before the setup takes the folder away.
        QVERIFY(drive(setup.clock, [folder] { return !folder->isSyncRunning(); }));
    }

    // A run that ends without the file ends the job with an error instead of leaving it waiting.
    void runWithoutTheFileEndsTheJob()
    {
        EditSetup setup;
        Folder *folder = setup.addFolder(QStringLiteral("f"));
        QVERIFY(runFolder(folder));
        setup.writeRemote(QStringLiteral("a.txt"));
        setup.editor.addToken(alice, QStringLiteral("/a.txt"), token);
        ServerFault broken;
        broken.method = "PROPFIND";
        broken.path = QStringLiteral("/remote.php/dav/files/alice/");
        broken.status = 500;
        // Added after the first run, which has to succeed. The token is known to the server, so
        // the job gets past its check and the failing listing of the root is what ends the sync.
        setup.server.addFault(broken);

        setup.open(QStringLiteral("a.txt"));

        QVERIFY(setup.urls.openedUrls().isEmpty());
        QCOMPARE(setup.prompt.asked(), QStringList{boxName});
        QCOMPARE(setup.prompt.lastMessage().text, QStringLiteral("Could not start editing locally."));
        QCOMPARE(setup.prompt.lastMessage().informativeText,
                 QStringLiteral("An error occurred trying to synchronise the file to edit locally."));
    }

    // A lock the server refuses is a warning notification; the file opens all the same.
    void refusedLockStillOpens()
    {
        EditSetup setup;
        NotificationRecorder notifications;
        setup.writeRemote(QStringLiteral("Docs/Report.txt"));
        Folder *folder = setup.addFolder(QStringLiteral("f"));
        // Syncs the file before it is locked, so the lock held by the other user is the only
        // obstacle the link meets.
        QVERIFY(runFolder(folder));
        setup.account->setCapabilities({{"files", QVariantMap{{"locking", "1.0"}}}});
        TestServer::FileLock lock;
        lock.owner = QStringLiteral("bob");
        lock.ownerDisplayName = QStringLiteral("Bob");
        setup.server.setFileLock(alice, QStringLiteral("Docs/Report.txt"), lock);
        setup.editor.addToken(alice, QStringLiteral("/Docs/Report.txt"), token);

        setup.open(QStringLiteral("Docs/Report.txt"));

        QCOMPARE(setup.urls.openedUrls(), setup.fileUrl(folder, QStringLiteral("Docs/Report.txt")));
        QTRY_COMPARE(notifications.notifications().size(), 1);
        QCOMPARE(notifications.notifications().first().summary, QStringLiteral("File Report.txt could not be locked."));
        // The body names the file with its path where the summary has the file name alone. The
        // second argument prints the whole body when the check fails.
        QVERIFY2(notifications.notifications().first().body.startsWith(QStringLiteral("File Docs/Report.txt is already locked by")),
                 qPrintable(notifications.notifications().first().body));
    }

    void executablesAreNotOpened_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("executeBit");
        // Each row has one trait of an executable: here the permission bit on a file with plain
        // content, then an extension with matching content, and last a first line "#!/bin/sh" in a
        // file with neither extension nor bit.
        QTest::newRow("execute bit") << "tool" << QByteArray("data") << true;
        QTest::newRow("desktop entry") << "app.desktop" << QByteArray("[Desktop Entry]\nExec=x\n") << false;
        QTest::newRow("shell script") << "run" << QByteArray("#!/bin/sh\necho hi\n") << false;
    }

    void executablesAreNotOpened()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, executeBit);
        EditSetup setup;
        Folder *folder = setup.addFolder(QStringLiteral("f"));
        setup.writeRemote(name, content);
        QVERIFY(runFolder(folder));
        // The bit can only be set once the run has created the local file.
        if (executeBit)
            QVERIFY(QFile::setPermissions(folder->path() + name, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        setup.editor.addToken(alice, QLatin1Char('/') + name, token);

        setup.open(name);

        QVERIFY(setup.urls.openedUrls().isEmpty());
        QCOMPARE(setup.prompt.asked(), QStringList{boxName});
        QCOMPARE(setup.prompt.lastMessage().text, QStringLiteral("Could not open %1").arg(name));
        QCOMPARE(setup.prompt.lastMessage().informativeText, QStringLiteral("Executable files are not opened for local editing."));
    }

    // A second click on a link while its job runs is ignored; after the job, it starts a new one.
    void oneJobPerToken()
    {
        EditSetup setup;
        Folder *folder = setup.addFolder(QStringLiteral("f"));
        setup.writeRemote(QStringLiteral("a.txt"));
        QVERIFY(runFolder(folder));
        setup.editor.addToken(alice, QStringLiteral("/a.txt"), token);

        EditLocallyManager::instance()->editLocally(setup.link(QStringLiteral("a.txt")));
        // No events are processed between the two calls, so the first job is still there when the
        // same token comes again.
        EditLocallyManager::instance()->editLocally(setup.link(QStringLiteral("a.txt")));
        QCOMPARE(EditLocallyManager::instance()->jobCount(), 1);
        QVERIFY(drive(setup.clock, [] { return EditLocallyManager::instance()->jobCount() == 0; }));
        QCOMPARE(setup.tokenChecks(), 1);
        QCOMPARE(setup.urls.openedUrls().size(), 1);

        // The same token once more, now that its job is gone. The numbers below are totals of the
        // test: one check and one opened file from before, plus one of each.
        setup.open(QStringLiteral("a.txt"));
        QCOMPARE(setup.tokenChecks(), 2);
        QCOMPARE(setup.urls.openedUrls().size(), 2);
    }

    // Without a display no QML window can be rendered: no dialog opens, the file is opened all
    // the same.
    void headlessOpensNoDialog()
    {
        EditSetup setup;
        Folder *folder = setup.addFolder(QStringLiteral("f"));
        setup.writeRemote(QStringLiteral("a.txt"));
        QVERIFY(runFolder(folder));
        setup.editor.addToken(alice, QStringLiteral("/a.txt"), token);
        DesktopSession::setHeadlessOverride(true);
        // Needed for the count of 0 below to mean anything: without the rule the line would be
        // missing even if a dialog had opened.
        QLoggingCategory::setFilterRules(QStringLiteral("corvane.gui.systray.debug=true"));
        LogCapture log;

        setup.open(QStringLiteral("a.txt"));

        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(log.count(QStringLiteral("Opening a file local editing dialog...")), 0);
        QCOMPARE(setup.urls.openedUrls(), setup.fileUrl(folder, QStringLiteral("a.txt")));
        QVERIFY(setup.prompt.asked().isEmpty());
    }

    void loadingDialog()
    {
        Systray *tray = Systray::instance();
        tray->destroyEditFileLocallyLoadingDialog(); // none: nothing happens

        tray->createEditFileLocallyLoadingDialog(QStringLiteral("Quarterly Report.odt"));
        // A QPointer becomes null when its window is deleted, which is how the checks below notice
        // the end of the dialog.
        QPointer<QQuickWindow> dialog = tray->editFileLocallyLoadingDialog();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        // A second file while the dialog is open neither replaces the window nor changes the name
        // in it; the texts below still show the first one.
        tray->createEditFileLocallyLoadingDialog(QStringLiteral("other.txt"));
        QCOMPARE(tray->editFileLocallyLoadingDialog(), dialog.data());
        QCOMPARE(dialog->width(), 320);
        QVERIFY(dialog->flags() & Qt::FramelessWindowHint);
        QVERIFY(dialog->flags() & Qt::WindowStaysOnTopHint);

        const QStringList texts = TrayQml::visibleTexts(dialog->contentItem());
        QVERIFY2(texts.contains(QStringLiteral("Quarterly Report.odt")), qPrintable(texts.join(", ")));
        QVERIFY2(texts.contains(QStringLiteral("Opening file for local editing")), qPrintable(texts.join(", ")));
        auto *busy = dialog->findChild<QObject *>(QStringLiteral("busyIndicator"));
        QVERIFY(busy);
        QVERIFY(busy->property("running").toBool());
        // The dialog is narrow for its large type: the line wraps instead of being cut.
        auto *opening = dialog->findChild<QQuickItem *>(QStringLiteral("openingLabel"));
        QVERIFY(opening);
        QVERIFY(!opening->property("truncated").toBool());
        // Wrapping makes the label taller, so its lower edge has to be checked against the window
        // as well.
        QVERIFY(opening->y() + opening->height() <= dialog->height());
        QVERIFY(saveScreenshot(dialog.data(), QStringLiteral("edit-locally-loading")));

        tray->destroyEditFileLocallyLoadingDialog();
        // The tray forgets the window at once, while the window itself may be deleted later from
        // the event loop; hence the waiting check that follows.
        QVERIFY(!tray->editFileLocallyLoadingDialog());
        QTRY_VERIFY(!dialog);

        // Without a name only the line of text shows.
        tray->createEditFileLocallyLoadingDialog(QString());
        dialog = tray->editFileLocallyLoadingDialog();
        QVERIFY(dialog);
        // Compares the full list, so an empty label for the missing name would not go unnoticed if
        // it counted as visible text.
        QCOMPARE(TrayQml::visibleTexts(dialog->contentItem()), QStringList{QStringLiteral("Opening file for local editing")});
        tray->destroyEditFileLocallyLoadingDialog();
        QTRY_VERIFY(!dialog);
    }

    void lockTimeRemaining()
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // Locked 30 seconds ago for 1800 leaves 1770 seconds, 29.5 minutes, rounded down to 29.
        // The half minute is slack: the result stays 29 if a second passes between the two
        // readings of the time.
        QCOMPARE(EditLocallyJob::fileLockTimeRemainingMinutes(now - 30, 1800), 29);
        // This lock ran out 1800 seconds ago; the result stops at 0 instead of becoming -30.
        QCOMPARE(EditLocallyJob::fileLockTimeRemainingMinutes(now - 3600, 1800), 0);
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output is included here,
// below the complete class.
QTEST_MAIN(TestEditLocally)
#include "testeditlocally.moc"
