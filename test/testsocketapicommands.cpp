// SPDX-License-Identifier: GPL-2.0-or-later
// The file-manager commands over the socket against a folder of alice's files on the test
// server: texts, sharing outcomes, public and private links, pins, conflicts, moves and
// deletions, locks, folder encryption and the online editor. Boxes and dialogs are scripted.
#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "clientsideencryption.h"
#include "conflictdialog.h"
#include "directeditingendpoint.h"
#include "e2eendpoint.h"
#include "e2ekeys.h"
#include "getorcreatepubliclinkshare.h"
#include "logcapture.h"
#include "scriptedprompt.h"
#include "sharingapi.h"
#include "sharingreplies.h"
#include "socketcommandfixture.h"
#include "syncjournaldb.h"
#include "testserver.h"
#include "urlrecorder.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QAbstractButton>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>
#include <QTranslator>
#include <QUrlQuery>

#include <algorithm>

using namespace SKV;
using namespace SKV::Test;
using namespace std::chrono_literals;

namespace {

// Stands between the paths when one command names several, as the MAKE_ONLINE_ONLY request in
// testPinsSkipPathsOutsideFolders does.
const QChar separator(0x1E);

// Gives every text of the socket server another language.
class ShoutingTranslator : public QTranslator
{
public:
    // Answers for one translation context, the class name with its namespace that SocketApi::tr()
    // passes, and returns the source text in capitals: "Activity" becomes "ACTIVITY".
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // A null string tells Qt that this translator has no entry, so it goes on to other
        // translators and in the end to the source text.
        if (qstrcmp(context, "SKV::SocketApi") != 0)
            return QString();
        return QString::fromUtf8(sourceText).toUpper();
    }
    // A QTranslator with no file loaded reports itself as empty, and installTranslator() then
    // returns false and sends no LanguageChange event. Saying false here makes it count as a real
    // language.
    bool isEmpty() const override { return false; }
};

// A folder whose files came from the server, so records, ids and links are real.
bool syncRemote(SocketCommandFixture &f, const QStringList &files)
{
    // The parent folder has to be in the server's tree before the file is written. section() with
    // 0 and -2 drops the last part of the path, so "docs/a.txt" makes "docs"; a name without a
    // slash goes straight into the root.
    for (const QString &file : files) {
        if (file.contains(QLatin1Char('/')))
            f.server.tree(QStringLiteral("alice"))->makePath(file.section(QLatin1Char('/'), 0, -2));
        f.writeRemote(file);
    }
    // One sync run brings the files down and fills the journal. Callers check the result, since
    // the later steps make no sense after a failed run.
    return runFolder(f.folder);
}

// A link in the folder to a folder beside it that holds victim.txt.
bool linkOut(SocketCommandFixture &f, const QString &link)
{
    // Built from f.dir, not f.path(), so the target lies beside the synced folder. testDeleteItem
    // relies on the name "outside" for a second link and for its last check.
    const QString outside = f.dir.filePath(QStringLiteral("outside"));
    QDir().mkpath(outside);
    QFile victim(outside + QStringLiteral("/victim.txt"));
    // The && chain stops at the first failure, so true means that the file was opened, took all 4
    // bytes of "mine" and the link was made. Creating the link fails when something already has
    // its name, so a caller must clear the place first.
    return victim.open(QIODevice::WriteOnly) && victim.write("mine") == 4 && QFile::link(outside, f.path(link));
}

// Builds the link that the client is expected to produce, from the numeric id in the server's own
// tree. The file must exist there: the node is used without a check.
QString privateLink(SocketCommandFixture &f, const QString &file)
{
    const auto *node = f.server.tree(QStringLiteral("alice"))->find(file);
    return f.server.url().toString() + QStringLiteral("/index.php/f/") + QString::number(node->numericId);
}

} // namespace

// Each test sets up its own SocketCommandFixture, puts files or journal records in place and sends
// commands as a file manager would. It then looks at the answer lines, or at the effects: signals,
// server requests, clipboard, boxes, journal and disk. Effects that need a server reply are
// awaited with the QTRY macros, so event processing goes on meanwhile. Signal spies are set up and
// old server requests cleared before the command, so that the counts belong to it alone.
class TestSocketApiCommands : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after each test function and each data row, failed ones too. The account
    // manager and the clipboard outlive the fixture: text left by one row would end the wait for a
    // link in the next row of testPublicLink before its own link arrived.
    void cleanup()
    {
        AccountManager::instance()->shutdown();
        QGuiApplication::clipboard()->clear();
    }

    void testFixedLines()
    {
        SocketCommandFixture f;
        QCOMPARE(f.answer(QStringLiteral("SHARE_MENU_TITLE:")), QStringList { QStringLiteral("SHARE_MENU_TITLE:Vantora") });
        f.client->clear();
        // The argument "x" has no influence on the reply. The line is sent through the client
        // directly, and the wait picks out the lines that begin with "VERSION:".
        f.client->send("VERSION:x\n");
        QTRY_COMPARE(f.client->lines(QStringLiteral("VERSION:")), QStringList { QStringLiteral("VERSION:3.9.0 (build 1):1.1") });

        // List comparison covers order as well as content, so these lines must stay in the order
        // in which the server sends them. The key check below also counts on that order.
        const QStringList all { QStringLiteral("GET_STRINGS:BEGIN"),
                                QStringLiteral("STRING:SHARE_MENU_TITLE:Share options"),
                                QStringLiteral("STRING:FILE_ACTIVITY_MENU_TITLE:Activity"),
                                QStringLiteral("STRING:CONTEXT_MENU_TITLE:Vantora"),
                                QStringLiteral("STRING:COPY_PRIVATE_LINK_MENU_TITLE:Copy private link to clipboard"),
                                QStringLiteral("STRING:EMAIL_PRIVATE_LINK_MENU_TITLE:Send private link by email …"),
                                QStringLiteral("STRING:CONTEXT_MENU_ICON:Vantora"),
                                QStringLiteral("GET_STRINGS:END") };
        QCOMPARE(f.answer(QStringLiteral("GET_STRINGS:")), all);
        // With a key, one string comes back between the same two frame lines. Index 6 is the
        // CONTEXT_MENU_ICON line, counting GET_STRINGS:BEGIN as 0; a string added before it shifts
        // the index.
        QCOMPARE(f.answer(QStringLiteral("GET_STRINGS:CONTEXT_MENU_ICON")),
                 (QStringList { all.first(), all.at(6), all.last() }));
        // An unknown key still gets BEGIN and END, so a client that reads up to the end line is
        // not left waiting.
        QCOMPARE(f.answer(QStringLiteral("GET_STRINGS:NO_SUCH_KEY")), (QStringList { all.first(), all.last() }));

        // Another language later changes none of them.
        ShoutingTranslator translator;
        QCoreApplication::installTranslator(&translator);
        // Proves that the translator is at work. Without this the comparison after it would pass
        // even if no translation had taken place.
        QCOMPARE(SocketApi::tr("Activity"), QStringLiteral("ACTIVITY"));
        QCOMPARE(f.answer(QStringLiteral("GET_STRINGS:")), all);
        // If a comparison above fails, the test returns before this line; the destructor of
        // QTranslator then takes the translator out of the application.
        QCoreApplication::removeTranslator(&translator);
    }

    void testShareOutcomes_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("item"); // relative to the folder; "/x" lies outside it
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("outcome");

        QTest::newRow("outside every folder") << "SHARE" << "/x.txt" << "" << "NOP";
        // By its text this path is inside the folder, but the link leads out of it. The row
        // expects the same NOP as for a path that is plainly outside.
        QTest::newRow("through a link out of the folder") << "SHARE" << "lnk/victim.txt" << "" << "NOP";
        QTest::newRow("disconnected") << "SHARE" << "a.txt" << "disconnected" << "NOTCONNECTED";
        QTest::newRow("never synced") << "SHARE" << "new.txt" << "" << "NOTSYNCED";
        // The journal record of enc/x carries a mangled name, and that is what sets this row apart
        // from the synced one.
        QTest::newRow("inside an encrypted folder") << "SHARE" << "enc/x" << "encrypted" << "NOP";
        QTest::newRow("folder root") << "SHARE" << "" << "" << "CANNOTSHAREROOT";
        QTest::newRow("synced") << "SHARE" << "a.txt" << "" << "OK";
        // This command reports back under SHARE too: the expected line in testShareOutcomes starts
        // with "SHARE:" whatever the command was.
        QTest::newRow("public links of a synced file") << "MANAGE_PUBLIC_LINKS" << "a.txt" << "" << "OK";
    }

    void testShareOutcomes()
    {
        QFETCH(QString, command);
        QFETCH(QString, item);
        QFETCH(QString, scenario);
        QFETCH(QString, outcome);

        SocketCommandFixture f;
        QVERIFY(f.storeRecord(QStringLiteral("a.txt")));
        QVERIFY(linkOut(f, QStringLiteral("lnk")));
        QDir().mkpath(f.path(QStringLiteral("enc")));
        // record() hands out a record that is not in the journal yet, so the mangled name can be
        // set before store() writes it.
        SyncJournalFileRecord mangled = f.record(QStringLiteral("enc/x"));
        mangled._e2eMangledName = "0f3c9a";
        QVERIFY(f.store(mangled));
        // The row uses a.txt, which gives OK when connected, so the account state alone makes the
        // difference.
        if (scenario == QLatin1String("disconnected"))
            f.state->setState(AccountState::Disconnected);

        // Three kinds of item: "/x.txt" is appended to the directory that holds the folder, an
        // empty item means the folder root, and others lie inside the folder. The QString() around
        // the sum gives all branches one type even where + yields a string builder.
        const QString path = item.startsWith(QLatin1Char('/')) ? QString(f.dir.path() + item) : item.isEmpty() ? f.root() : f.path(item);
        QSignalSpy share(f.api(), &SocketApi::shareCommandReceived);
        QCOMPARE(f.answer(command + QLatin1Char(':') + path), QStringList { QStringLiteral("SHARE:%1:%2").arg(outcome, path) });
        // The signal that opens the sharing view goes out for OK alone; a refused command must
        // leave its answer line as the only effect.
        QCOMPARE(share.count(), outcome == QLatin1String("OK") ? 1 : 0);
        if (!share.isEmpty())
            QCOMPARE(share.first().first().toString(), path);
    }

    void testActivity()
    {
        SocketCommandFixture f;
        QSignalSpy activity(f.api(), &SocketApi::fileActivityCommandReceived);
        // The path outside goes first. The single signal counted after both requests must then
        // carry a.txt, which shows that the first request was dropped.
        QVERIFY(f.request(QStringLiteral("ACTIVITY:") + f.dir.filePath(QStringLiteral("elsewhere.txt"))));
        QVERIFY(f.request(QStringLiteral("ACTIVITY:") + f.path(QStringLiteral("a.txt"))));
        QCOMPARE(activity.count(), 1);
        QCOMPARE(activity.first().first().toString(), f.path(QStringLiteral("a.txt")));
    }

    void testLeaveShare()
    {
        SocketCommandFixture f;
        // Shared but not marked as shared by the user: a share received from someone else, the
        // kind that can be left. The record below has both flags and must be left alone.
        SyncJournalFileRecord received = f.record(QStringLiteral("in"), true);
        received._isShared = true;
        QVERIFY(f.store(received));
        SyncJournalFileRecord mine = f.record(QStringLiteral("mine"), true);
        mine._isShared = true;
        mine._sharedByMe = true;
        QVERIFY(f.store(mine));
        f.server.clearRequests();

        QVERIFY(f.request(QStringLiteral("LEAVESHARE:") + f.path(QStringLiteral("mine"))));
        // The detour through x, which need not exist, has to be resolved before the journal
        // lookup: "x/../in" must end as a DELETE on "/alice/in". The user's own share was asked
        // for first, so a DELETE for it would spoil the count or the path.
        QVERIFY(f.request(QStringLiteral("LEAVESHARE:") + f.path(QStringLiteral("x/../in"))));
        QTRY_COMPARE(f.server.requests("DELETE").size(), 1);
        QVERIFY(f.server.requests("DELETE").first().path.endsWith(QStringLiteral("/alice/in")));
    }

    void testPublicLink_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("existingName"); // of a link share the file has already; empty: none
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("created");
        QTest::addColumn<QString>("permissions"); // of the new share; empty: not sent

        QTest::newRow("own share reused") << "COPY_PUBLIC_LINK" << "Context menu share" << "" << false << "";
        QTest::newRow("own share reused for secure drop") << "COPY_SECUREFILEDROP_LINK" << "Context menu share" << "" << false << "";
        // A link share counts as reusable by its name, so a link that the user made elsewhere is
        // left as it is and a second one is created.
        QTest::newRow("share of another name") << "COPY_PUBLIC_LINK" << "From the web" << "" << true << "";
        QTest::newRow("no share") << "COPY_PUBLIC_LINK" << "" << "" << true << "";
        QTest::newRow("secure file drop") << "COPY_SECUREFILEDROP_LINK" << "" << "" << true << "4";
        // Here a POST does go out but no link results, so created is false and testPublicLink
        // still expects one POST.
        QTest::newRow("password demanded") << "COPY_PUBLIC_LINK" << "" << "password" << false << "";
        QTest::newRow("server error") << "COPY_PUBLIC_LINK" << "" << "error" << false << "";
    }

    void testPublicLink()
    {
        QFETCH(QString, command);
        QFETCH(QString, existingName);
        QFETCH(QString, scenario);
        QFETCH(bool, created);
        QFETCH(QString, permissions);

        SocketCommandFixture f;
        QVERIFY(syncRemote(f, { QStringLiteral("a.txt") }));
        ScriptedPrompt prompt;
        QString existingUrl;
        if (!existingName.isEmpty()) {
            // A share with a user comes first in the list for the same file. The search has to
            // pass over it and find the link share behind it.
            f.server.sharing().addShare(QStringLiteral("alice"), QJsonObject { { QStringLiteral("share_type"), 0 },
                                                                               { QStringLiteral("share_with"), QStringLiteral("bob") },
                                                                               { QStringLiteral("path"), QStringLiteral("/a.txt") } });
            const QString id = f.server.sharing().addShare(QStringLiteral("alice"),
                QJsonObject { { QStringLiteral("share_type"), 3 }, { QStringLiteral("path"), QStringLiteral("/a.txt") },
                              { QStringLiteral("name"), existingName } });
            // The address is read back from the server's own share, to be compared with the
            // clipboard when the link is reused.
            existingUrl = f.server.sharing().share(QStringLiteral("alice"), id).value(QStringLiteral("url")).toString();
        }
        if (scenario == QLatin1String("password")) {
            // QJsonObject is copied by value, so a changed inner object has to be put back level
            // by level: the password rule into "public", that into "files_sharing", and that into
            // the capabilities.
            QJsonObject sharing = f.server.capabilities().value(QStringLiteral("files_sharing")).toObject();
            QJsonObject links = sharing.value(QStringLiteral("public")).toObject();
            links.insert(QStringLiteral("password"), QJsonObject { { QStringLiteral("enforced"), true } });
            sharing.insert(QStringLiteral("public"), links);
            f.server.capabilities().insert(QStringLiteral("files_sharing"), sharing);
        }
        if (scenario == QLatin1String("error")) {
            // Fails the lookup of existing shares, the step before creation. That is why no POST
            // is expected in this row.
            ServerFault fault;
            fault.method = "GET";
            fault.path = sharingApiPath() + QStringLiteral("/shares");
            fault.status = 500;
            f.server.addFault(fault);
        }

        QSignalSpy share(f.api(), &SocketApi::shareCommandReceived);
        f.server.clearRequests();
        QVERIFY(f.request(command + QLatin1Char(':') + f.path(QStringLiteral("a.txt"))));
        // Success shows on the clipboard, which cleanup() left empty. The two failing scenarios
        // fall back to the sharing signal instead and must put nothing on the clipboard.
        if (scenario.isEmpty()) {
            QTRY_VERIFY(!QGuiApplication::clipboard()->text().isEmpty());
        } else {
            QTRY_COMPARE(share.count(), 1);
            QCOMPARE(share.first().first().toString(), f.path(QStringLiteral("a.txt")));
            QVERIFY(QGuiApplication::clipboard()->text().isEmpty());
        }

        const auto posts = sharingRequests(f.server, "POST");
        // The || binds tighter than the ?:, so this expects one POST for a created link and for
        // the refused one in the password row, and none when a link was reused or the lookup
        // failed.
        QCOMPARE(posts.size(), created || scenario == QLatin1String("password") ? 1 : 0);
        if (created) {
            const auto form = SharingApi::decodeForm(posts.first().body);
            QCOMPARE(form.value(QStringLiteral("name")), QStringLiteral("Context menu share"));
            // A field that was not sent reads as a null string, which compares equal to the empty
            // string in the data table. The secure file drop row expects "4".
            QCOMPARE(form.value(QStringLiteral("permissions")), permissions);
            const QVector<QJsonObject> shares = f.server.sharing().shares(QStringLiteral("alice"));
            // The new share is taken as the last one in the list; in the row with a share of
            // another name, two older ones stand before it.
            QCOMPARE(QGuiApplication::clipboard()->text(), shares.last().value(QStringLiteral("url")).toString());
        } else if (scenario.isEmpty()) {
            QCOMPARE(QGuiApplication::clipboard()->text(), existingUrl);
        }
        // The password row shows no box: there the sharing signal takes the place of an error
        // message.
        QCOMPARE(prompt.asked(), scenario == QLatin1String("error") ? QStringList { QStringLiteral("public-link-error") } : QStringList());
        if (scenario == QLatin1String("error")) {
            QCOMPARE(prompt.lastMessage().title, QStringLiteral("Sharing error"));
            QVERIFY(prompt.lastMessage().text.startsWith(QStringLiteral("Could not retrieve or create the public link share. Error:\n\n")));
            // A 500 without a body still says what came back.
            QVERIFY2(prompt.lastMessage().text.contains(QStringLiteral("status 500")), qPrintable(prompt.lastMessage().text));
        }
    }

    void testPrivateLinks()
    {
        SocketCommandFixture f;
        QVERIFY(syncRemote(f, { QStringLiteral("a.txt") }));
        const QString link = privateLink(f, QStringLiteral("a.txt"));
        UrlRecorder browser;
        // Mail links need a handler of their own to reach the recorder. The web link opened
        // further down arrives there without a call in this test.
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &browser, "open");

        QVERIFY(f.request(QStringLiteral("COPY_PRIVATE_LINK:") + f.path(QStringLiteral("a.txt"))));
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), link);

        QVERIFY(f.request(QStringLiteral("EMAIL_PRIVATE_LINK:") + f.path(QStringLiteral("a.txt"))));
        QTRY_COMPARE(browser.opened.size(), 1);
        const QUrl mail = browser.opened.first();
        QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
        // The subject and the body are percent-encoded inside the mailto address, so they are
        // decoded in full before the comparison.
        QCOMPARE(QUrlQuery(mail).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("I shared something with you"));
        QCOMPARE(QUrlQuery(mail).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), link);

        QVERIFY(f.request(QStringLiteral("OPEN_PRIVATE_LINK:") + f.path(QStringLiteral("a.txt"))));
        QTRY_COMPARE(browser.opened.size(), 2);
        QCOMPARE(browser.opened.last(), QUrl(link));
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));

        // Capturing starts just before the bad request, so the count of 1 belongs to that request
        // and not to the earlier commands.
        LogCapture log;
        QVERIFY(f.request(QStringLiteral("OPEN_PRIVATE_LINK:") + f.dir.filePath(QStringLiteral("x.txt"))));
        QCOMPARE(log.count(QStringLiteral("Unknown path")), 1);
    }

    void testPinsSkipPathsOutsideFolders()
    {
        SocketCommandFixture f(Vfs::WithSuffix);
        // Makes sure that the suffix mode is really in use; otherwise the pin checks below would
        // say nothing about it.
        QCOMPARE(f.folder->vfs().mode(), Vfs::WithSuffix);
        QVERIFY(f.storeRecord(QStringLiteral("a.txt")));
        // Starts from the opposite state, so that OnlineOnly below can come from nothing but the
        // command.
        QVERIFY(f.folder->vfs().setPinState(QStringLiteral("a.txt"), PinState::AlwaysLocal));
        QSignalSpy queued(f.manager.get(), &FolderMan::scheduleQueueChanged);

        // The unknown path stands before the good one. A loop that gave up at the first unknown
        // path would leave a.txt at AlwaysLocal.
        QVERIFY(f.request(QStringLiteral("MAKE_ONLINE_ONLY:") + f.dir.filePath(QStringLiteral("x.txt")) + separator
                          + f.path(QStringLiteral("a.txt"))));
        QCOMPARE(*f.folder->vfs().pinState(QStringLiteral("a.txt")), PinState::OnlineOnly);
        // Moves the test clock forward instead of waiting ten real seconds for the folder to be
        // queued.
        f.clock.advance(10s);
        QTRY_VERIFY(!queued.isEmpty());

        QVERIFY(f.request(QStringLiteral("MAKE_AVAILABLE_LOCALLY:") + f.path(QStringLiteral("a.txt"))));
        QCOMPARE(*f.folder->vfs().pinState(QStringLiteral("a.txt")), PinState::AlwaysLocal);
    }

    // A request is on the disk once it is taken: a crash before the next run keeps it.
    void testPinRequestIsStoredAtOnce()
    {
        SocketCommandFixture f(Vfs::WithSuffix);
        QVERIFY(f.storeRecord(QStringLiteral("a.txt")));
        // With a transaction open, a pin that is merely written would stay uncommitted and be lost
        // in a crash. The request itself has to commit it.
        f.folder->journalDb()->commit(QStringLiteral("as a run leaves it: a transaction open"));
        QVERIFY(f.request(QStringLiteral("MAKE_AVAILABLE_LOCALLY:") + f.path(QStringLiteral("a.txt"))));

        // The journal as a crash now leaves it: its files copied and read on their own.
        const QString db = f.folder->journalDb()->databaseFilePath();
        QTemporaryDir crashed;
        // The copies share the base name j.db because SQLite finds its write-ahead log by adding
        // "-wal" to the database name. The result of the second copy is not checked, since the log
        // exists in that journal mode only.
        QVERIFY(QFile::copy(db, crashed.filePath(QStringLiteral("j.db"))));
        QFile::copy(db + QStringLiteral("-wal"), crashed.filePath(QStringLiteral("j.db-wal")));
        // Opening the copy replays the committed part of the log and ignores the rest, so the pin
        // is found here only if it was committed.
        SyncJournalDb other(crashed.filePath(QStringLiteral("j.db")));
        const auto pin = other.internalPinStates().rawForPath(QByteArrayLiteral("a.txt"));
        QVERIFY(pin);
        QCOMPARE(*pin, PinState::AlwaysLocal);
    }

    void testResolveConflict()
    {
        SocketCommandFixture f;
        const QString copy = QStringLiteral("a (conflicted copy 2024-01-01 120000).txt");
        // The two files differ in content, so the text found in a.txt at the end tells which
        // version won: "mine" from the copy, not "server".
        f.writeLocal(QStringLiteral("a.txt"), "server");
        f.writeLocal(copy, "mine");
        ScriptedPrompt prompt;
        QString heading;
        // The handler works on the open dialog and returns true when it is finished with it.
        // Returning false, as in testClientGoneWhileDialogOpen, leaves the dialog open and gets
        // the handler called again.
        prompt.answerDialog(QStringLiteral("conflict-dialog"), [&](QDialog &dialog) {
            heading = qobject_cast<ConflictDialog *>(&dialog)->baseFilename();
            dialog.findChild<QAbstractButton *>(QStringLiteral("localVersionRadio"))->setChecked(true);
            dialog.accept();
            return true;
        });
        QSignalSpy queued(f.manager.get(), &FolderMan::scheduleQueueChanged);

        QVERIFY(f.request(QStringLiteral("RESOLVE_CONFLICT:") + f.path(copy)));
        QCOMPARE(prompt.asked(), QStringList { QStringLiteral("conflict-dialog") });
        QCOMPARE(heading, QStringLiteral("a.txt"));
        // Choosing the local version moves the content of the copy into a.txt, so the copy is gone
        // and one file with "mine" remains.
        QVERIFY(!QFileInfo::exists(f.path(copy)));
        QFile kept(f.path(QStringLiteral("a.txt")));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("mine"));
        f.clock.advance(10s);
        QTRY_VERIFY(!queued.isEmpty());

        // Not a conflict copy: no dialog.
        QVERIFY(f.request(QStringLiteral("RESOLVE_CONFLICT:") + f.path(QStringLiteral("a.txt"))));
        QCOMPARE(prompt.asked().size(), 1);
    }

    void testClientGoneWhileDialogOpen()
    {
        SocketCommandFixture f;
        // The other style of conflict name, with "_conflict-" before the extension instead of a
        // note in brackets.
        const QString copy = QStringLiteral("b_conflict-alice-20240101-120000.txt");
        f.writeLocal(QStringLiteral("b.txt"));
        f.writeLocal(copy);
        SocketClient other(f.api()->socketPath());
        ScriptedPrompt prompt;
        bool answeredMeanwhile = false;
        prompt.answerDialog(QStringLiteral("conflict-dialog"), [&](QDialog &dialog) {
            // On the first call the client that asked is still connected: it is cut off and a
            // second client sends a command while the dialog stays open. Later calls return false
            // until that command is answered, which shows that the open dialog does not block
            // other clients; then the dialog is rejected.
            if (f.client->isConnected()) {
                f.client->socket().abort();
                other.send("VERSION:\n");
                return false;
            }
            if (other.lines(QStringLiteral("VERSION:")).isEmpty())
                return false;
            answeredMeanwhile = true;
            dialog.reject();
            return true;
        });

        // Both lines go out in one write, so a VERSION command from the same client may still be
        // unread when its connection breaks under the dialog. The server has to get past that once
        // the dialog closes.
        f.client->send(QString(QStringLiteral("RESOLVE_CONFLICT:") + f.path(copy) + QStringLiteral("\nVERSION:\n")).toUtf8());
        QTRY_VERIFY(answeredMeanwhile);
        other.clear();
        // Asks once more after the dialog has closed, to show that the server survived the return
        // into a command whose client is gone.
        other.send("VERSION:\n");
        QTRY_COMPARE(other.lines(), QStringList { QStringLiteral("VERSION:3.9.0 (build 1):1.1") });
        QVERIFY(QFileInfo::exists(f.path(copy)));
    }

    void testDeleteItem_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("answer"); // empty: no question expected
        QTest::addColumn<bool>("deleted");

        // The menu offers a deletion only where the server refuses new items.
        QTest::newRow("conflict copy, yes") << "ro/c_conflict-1.txt" << "Yes" << true;
        QTest::newRow("conflict copy, no") << "ro/c_conflict-1.txt" << "No" << false;
        QTest::newRow("name ending in a blank") << "ro/notes_conflict-1 " << "Yes" << true;
        QTest::newRow("never synced") << "ro/new.txt" << "Yes" << true;
        QTest::newRow("conflict copy to resolve") << "c_conflict-1.txt" << "" << false;
        QTest::newRow("never synced, uploaded next") << "new.txt" << "" << false;
        QTest::newRow("synced file") << "ro/synced.txt" << "" << false;
        QTest::newRow("climbing out of the folder") << "a/../../x" << "" << false;
        QTest::newRow("through a link out of the folder") << "ro/lnk/victim.txt" << "" << false;
        // The journal still has the folder that the link replaced.
        QTest::newRow("through a link where a folder was") << "ro/old/victim.txt" << "" << false;
    }

    void testDeleteItem()
    {
        QFETCH(QString, item);
        QFETCH(QString, answer);
        QFETCH(bool, deleted);

        SocketCommandFixture f;
        // Has neither C nor K, while the set in testMoveItem lacks just C. It makes "ro" a folder
        // in which the server refuses new items.
        const QString readOnly = QStringLiteral("WDNVR");
        QVERIFY(f.storeRecord(QStringLiteral("ro"), true, readOnly));
        QVERIFY(f.storeRecord(QStringLiteral("ro/synced.txt")));
        QVERIFY(f.storeRecord(QStringLiteral("ro/old"), true, readOnly));
        // The journal keeps its record of ro/old as a folder while the directory on disk is
        // removed. It has to go before linkOut() can put a link of the same name in its place.
        QVERIFY(QDir(f.path(QStringLiteral("ro/old"))).removeRecursively());
        QVERIFY(linkOut(f, QStringLiteral("ro/old")));
        // linkOut() has already made the outside folder and victim.txt, so the second link is
        // added directly.
        QVERIFY(QFile::link(f.dir.filePath(QStringLiteral("outside")), f.path(QStringLiteral("ro/lnk"))));
        // The same names exist in the root and in "ro", so the rows for them differ in the rights
        // of the parent folder alone.
        for (const QString &name : {QStringLiteral("c_conflict-1.txt"), QStringLiteral("new.txt")}) {
            f.writeLocal(name);
            f.writeLocal(QStringLiteral("ro/") + name);
        }
        f.writeLocal(QStringLiteral("ro/notes_conflict-1 "));
        f.writeLocal(QStringLiteral("ro/notes_conflict-1"));
        QDir().mkpath(f.path(QStringLiteral("a")));
        const QString outside = f.dir.filePath(QStringLiteral("x"));
        QFile(outside).open(QIODevice::WriteOnly);
        // cleanPath() works on the text and does not follow links: "a/../../x" becomes the file x
        // beside the folder, while "ro/lnk/victim.txt" keeps its form.
        const QString target = QDir::cleanPath(f.path(item));
        // Each target must exist beforehand, or a check that it was left alone or deleted would
        // prove nothing.
        QVERIFY(QFileInfo::exists(target));

        ScriptedPrompt prompt;
        prompt.answer(QStringLiteral("confirm-deletion"), answer);
        QVERIFY(f.request(QStringLiteral("DELETE_ITEM:") + f.path(item)));
        QCOMPARE(prompt.asked(), answer.isEmpty() ? QStringList() : QStringList { QStringLiteral("confirm-deletion") });
        // The request itself still carries the uncleaned path from the row. The file has to be
        // gone exactly when deleted is true, so after "No" it must still be there.
        QCOMPARE(QFileInfo::exists(target), !deleted);
        // The blank-less twin is another file.
        QVERIFY(QFileInfo::exists(f.path(QStringLiteral("ro/notes_conflict-1"))));
        QVERIFY(QFileInfo::exists(outside));
        QVERIFY(QFileInfo::exists(f.dir.filePath(QStringLiteral("outside/victim.txt"))));
    }

    // Requests for an item behind a link out of the folder name nothing the server has: none is sent.
    void testServerRequestsThroughALink_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("method"); // of the request for an item in the folder

        QTest::newRow("lock") << "LOCK_FILE" << QByteArray("LOCK");
        QTest::newRow("unlock") << "UNLOCK_FILE" << QByteArray("UNLOCK");
        // A public link starts with a lookup of the shares that exist, hence GET and not POST.
        QTest::newRow("public link") << "COPY_PUBLIC_LINK" << QByteArray("GET");
    }

    void testServerRequestsThroughALink()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, method);

        SocketCommandFixture f;
        QVERIFY(syncRemote(f, { QStringLiteral("a.txt") }));
        QVERIFY(linkOut(f, QStringLiteral("lnk")));
        ScriptedPrompt prompt;
        f.server.clearRequests();
        // Serves the unlock row as well: that one also waits for this signal before the test ends.
        QSignalSpy locked(f.account.data(), &Account::lockFileSuccess);

        // The item behind the link is requested first and a.txt second. Once the request for a.txt
        // has arrived, one for victim.txt would have had its chance to show up, so no fixed
        // waiting time is needed.
        QVERIFY(f.request(command + QLatin1Char(':') + f.path(QStringLiteral("lnk/victim.txt"))));
        QVERIFY(f.request(command + QLatin1Char(':') + f.path(QStringLiteral("a.txt"))));
        // Lock requests name the file at the end of their path; the share lookup names it in the
        // query as path=/a.txt. Either form counts.
        const auto askedForA = [&] {
            const QVector<HttpRequest> requests = f.server.requests(method);
            return std::any_of(requests.cbegin(), requests.cend(), [](const HttpRequest &r) {
                return r.path.endsWith(QStringLiteral("/a.txt"))
                    || r.query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded) == QStringLiteral("/a.txt");
            });
        };
        QTRY_VERIFY(askedForA());
        // The answer is taken up before the folder goes.
        if (method == "GET")
            QTRY_VERIFY(!QGuiApplication::clipboard()->text().isEmpty());
        else
            QTRY_COMPARE(locked.count(), 1);
        // Looks through the requests of all methods and through the raw target with its query, so
        // the name would be noticed in either place.
        for (const HttpRequest &r : f.server.requests())
            QVERIFY2(!QString::fromUtf8(r.target).contains(QStringLiteral("victim")), r.target.constData());
    }

    void testMoveItem_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("proposal");
        QTest::addColumn<QString>("chosen"); // relative; empty: cancelled

        QTest::newRow("conflict copy") << "d (conflicted copy 2024-01-01 120000).txt" << "d.txt" << "";
        // "ro" takes no new files, so the proposal falls back to the same name in the folder root.
        // With C, as in the next row, the item's own place is proposed.
        QTest::newRow("parent without C") << "ro/new.txt" << "new.txt" << "";
        QTest::newRow("parent with C") << "rw/new.txt" << "rw/new.txt" << "";
        QTest::newRow("moved") << "ro/new.txt" << "new.txt" << "elsewhere/moved.txt";
    }

    void testMoveItem()
    {
        QFETCH(QString, item);
        QFETCH(QString, proposal);
        QFETCH(QString, chosen);

        SocketCommandFixture f;
        QVERIFY(f.storeRecord(QStringLiteral("ro"), true, QStringLiteral("WDNVKR")));
        QVERIFY(f.storeRecord(QStringLiteral("rw"), true));
        QDir().mkpath(f.path(QStringLiteral("elsewhere")));
        f.writeLocal(item, "content");
        ScriptedPrompt prompt;
        // Without a scripted answer the file dialog counts as cancelled, and the item must then
        // stay where it is.
        if (!chosen.isEmpty())
            prompt.answerSaveFile(QStringLiteral("move-item"), f.path(chosen));

        QVERIFY(f.request(QStringLiteral("MOVE_ITEM:") + f.path(item)));
        QCOMPARE(prompt.asked(), QStringList { QStringLiteral("move-item") });
        // The proposal is appended without a slash, so the folder's path must end in one.
        QCOMPARE(prompt.lastSaveFileStart(), QString(f.folder->path() + proposal));
        QCOMPARE(prompt.lastSaveFileFilter(), QString());
        QCOMPARE(QFileInfo::exists(f.path(item)), chosen.isEmpty());
        if (!chosen.isEmpty())
            QVERIFY(QFileInfo::exists(f.path(chosen)));
    }

    void testLocks()
    {
        SocketCommandFixture f;
        // Two parent folders, because the first half of the test invalidates the etag of "docs";
        // the offline half needs one that is still intact.
        QVERIFY(syncRemote(f, { QStringLiteral("docs/a.txt"), QStringLiteral("other/b.txt") }));
        SyncJournalFileRecord docs;
        QVERIFY(f.folder->journalDb()->getFileRecord(QStringLiteral("docs"), &docs));
        QVERIFY(docs.isValid());
        // The starting point has to be a real etag, or the comparison after the lock would hold
        // without any change.
        QVERIFY(docs._etag != "_invalid_");
        f.server.clearRequests();
        QSignalSpy queued(f.manager.get(), &FolderMan::scheduleQueueChanged);

        QVERIFY(f.request(QStringLiteral("LOCK_FILE:") + f.path(QStringLiteral("docs/a.txt"))));
        QTRY_COMPARE(f.server.requests("LOCK").size(), 1);
        QVERIFY(f.server.requests("LOCK").first().path.endsWith(QStringLiteral("/alice/docs/a.txt")));
        QVERIFY(f.folder->journalDb()->getFileRecord(QStringLiteral("docs"), &docs));
        // An etag that matches nothing on the server makes the next run list "docs" again and so
        // pick up the new lock state.
        QCOMPARE(docs._etag, QByteArray("_invalid_"));
        f.clock.advance(10s);
        QTRY_VERIFY(!queued.isEmpty());

        // Offline: nothing sent, nothing scheduled.
        f.state->setState(AccountState::Disconnected);
        f.server.clearRequests();
        QVERIFY(f.request(QStringLiteral("UNLOCK_FILE:") + f.path(QStringLiteral("other/b.txt"))));
        // Gives a request that was wrongly queued the chance to be sent before the check that none
        // was.
        QCoreApplication::processEvents();
        QVERIFY(f.server.requests("UNLOCK").isEmpty());
        SyncJournalFileRecord other;
        QVERIFY(f.folder->journalDb()->getFileRecord(QStringLiteral("other"), &other));
        QVERIFY(other._etag != "_invalid_");
    }

    void testEncrypt_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("box"); // empty: none
        QTest::addColumn<QString>("title");

        QTest::newRow("no mnemonic") << "no keys" << "encrypt-no-e2e" << "Failed to encrypt folder at \"enc\"";
        QTest::newRow("encrypted") << "" << "encrypt-done" << "Folder encrypted successfully";
        QTest::newRow("server refuses") << "fault" << "encrypt-failed" << "Failed to encrypt folder";
        QTest::newRow("outside every folder") << "outside" << "" << "";
        QTest::newRow("never synced") << "unsynced" << "" << "";
    }

    void testEncrypt()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, box);
        QFETCH(QString, title);

        SocketCommandFixture f;
        E2eEndpoint endpoint(&f.server);
        // The capabilities are passed on after the endpoint has been attached, so that whatever it
        // adds to them reaches the account.
        f.account->setCapabilities(f.server.capabilities().toVariantMap());
        f.server.tree(QStringLiteral("alice"))->makePath(QStringLiteral("enc"));
        // The server encrypts only empty folders.
        if (scenario == QLatin1String("fault"))
            f.writeRemote(QStringLiteral("enc/a.txt"));
        QVERIFY(runFolder(f.folder));
        QVERIFY(QFileInfo(f.path(QStringLiteral("enc"))).isDir());
        // The row without keys needs no openssl and runs in any case; the others are skipped when
        // the test keys could not be made.
        if (scenario != QLatin1String("no keys")) {
            if (!E2eKeys::shared().isValid())
                QSKIP("openssl could not make the test keys");
            E2eKeys::shared().install(f.account);
        }
        ScriptedPrompt prompt;
        // Made after the sync run, so the folder is on the disk but has no journal record.
        QDir().mkpath(f.path(QStringLiteral("fresh")));
        const QString path = scenario == QLatin1String("outside") ? f.dir.filePath(QStringLiteral("enc"))
            : scenario == QLatin1String("unsynced")              ? f.path(QStringLiteral("fresh"))
                                                                 : f.path(QStringLiteral("enc"));

        QVERIFY(f.request(QStringLiteral("ENCRYPT:") + path));
        if (box.isEmpty()) {
            QCOMPARE(prompt.asked(), QStringList());
            return;
        }
        // Encryption takes several round trips to the server, so the box is awaited. The rows
        // without a box have returned above.
        QTRY_COMPARE(prompt.asked(), QStringList { box });
        QCOMPARE(prompt.lastMessage().title, title);
        if (scenario == QLatin1String("no keys"))
            QVERIFY(prompt.lastMessage().text.startsWith(QStringLiteral("The account alice does not have end-to-end encryption configured.")));
        if (scenario.isEmpty())
            QCOMPARE(prompt.lastMessage().text, QStringLiteral("The following folder was encrypted successfully: \"enc\""));
        if (scenario == QLatin1String("fault"))
            QVERIFY(prompt.lastMessage().text.startsWith(QStringLiteral("Could not encrypt the following folder: \"enc\".\n\nServer replied with error: ")));
    }

    void testEdit()
    {
        SocketCommandFixture f;
        DirectEditingEndpoint editing(&f.server);
        f.server.directEditing() = QJsonObject { { QStringLiteral("editors"),
            QJsonObject { { QStringLiteral("text"), QJsonObject { { QStringLiteral("id"), QStringLiteral("text") },
                                                                 { QStringLiteral("name"), QStringLiteral("Text") },
                                                                 { QStringLiteral("mimetypes"), QJsonArray { QStringLiteral("text/markdown") } } } } } } };
        f.account->fetchDirectEditors(f.server.url(), QStringLiteral("etag"));
        // The editor list arrives over the network. EDIT picks an editor by the type of the file,
        // so the command must wait until the one for text/markdown is known.
        QTRY_VERIFY(f.account->capabilities().getDirectEditorForMimetype(QMimeDatabase().mimeTypeForName(QStringLiteral("text/markdown"))));
        f.server.tree(QStringLiteral("alice"))->makePath(QStringLiteral("notes"));
        f.writeRemote(QStringLiteral("notes/doc.md"), "# Notes\n");
        QVERIFY(runFolder(f.folder));
        QVERIFY(QFileInfo::exists(f.path(QStringLiteral("notes/doc.md"))));
        UrlRecorder browser;

        QVERIFY(f.request(QStringLiteral("EDIT:") + f.path(QStringLiteral("notes/doc.md"))));
        QTRY_COMPARE(browser.opened, QList<QUrl> { QUrl(editing.urlFor(1)) });
        QCOMPARE(editing.opened().size(), 1);
        // The server gets the path from its own root with a leading slash, together with the id of
        // the editor.
        QCOMPARE(editing.opened().first(), qMakePair(QStringLiteral("/notes/doc.md"), QStringLiteral("text")));

        // The job has read the answer once the access manager reports the reply finished.
        editing.setAnswersUrl(false);
        // Ends the connection when the test returns. It is destroyed before the fixture, so
        // replies that finish during teardown do not reach a lambda whose answered variable is
        // gone.
        QObject context;
        bool answered = false;
        connect(f.account->networkAccessManager(), &QNetworkAccessManager::finished, &context, [&](QNetworkReply *reply) {
            // Replies to other requests come through here as well; |= keeps them from setting the
            // flag back to false.
            answered |= reply->url().path().endsWith(QStringLiteral("directEditing/open"));
        });
        QVERIFY(f.request(QStringLiteral("EDIT:") + f.path(QStringLiteral("notes/doc.md"))));
        QTRY_VERIFY(answered);
        QCOMPARE(editing.opened().size(), 2);
        // The second request did reach the server, but its answer held no address, so the browser
        // still has the one page from before.
        QCOMPARE(browser.opened.size(), 1);
    }
};

// Provides main() with an application object, which the clipboard and the dialogs need. The moc
// file is included below because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TestSocketApiCommands)
#include "testsocketapicommands.moc"
