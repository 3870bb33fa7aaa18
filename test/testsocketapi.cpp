// SPDX-License-Identifier: GPL-2.0-or-later
// The file-manager socket server, driven by a client of our own over the real local socket:
// where and how it listens, which peers it keeps, the line protocol and its dispatcher, and
// the JSON requests.
#include "account.h"
#include "accountmanager.h"
#include "excludedfiles.h"
#include "folder.h"
#include "folderman.h"
#include "guiconstants.h"
#include "netfixture.h"
#include "syncfilestatustracker.h"
#include "testserver.h"
#include "logcapture.h"
#include "manualclock.h"
#include "socketapi.h"
#include "socketapijobv2.h"
#include "socketclient.h"
#include "socketlistener.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QLocalServer>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace SKV;
using SKV::Test::LogCapture;
using SKV::Test::SocketClient;
using SKV::Test::ManualClock;

namespace SKV {

namespace Test {
// The folder manager with folders of alice's files on the test server, and a client per test.
struct FolderSetup
{
    TestServer server;
    ManualClock clock;
    // Made by its initializer, so it exists before the constructor body runs and before
    // addFolder() can use it.
    std::unique_ptr<FolderMan> manager = std::make_unique<FolderMan>();
    QTemporaryDir dir;
    AccountPtr account;
    AccountStatePtr state;

    FolderSetup()
    {
        startServer(server);
        account = makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
        state = AccountStatePtr(new AccountState(account));
        // The connected state is set by hand, so a test can start a sync at once instead of first
        // waiting for a connection check.
        state->setState(AccountState::Connected);
    }
    // Members go in reverse order of declaration, which would destroy the state, the account and
    // the directory before the manager. Resetting the manager here makes it unload while
    // everything its folders refer to still exists.
    ~FolderSetup() { manager.reset(); }

    QString localPath(const QString &name) const { return dir.filePath(name); }

    Folder *addFolder(const QString &alias, const QString &remote = QStringLiteral("/"))
    {
        QDir().mkpath(localPath(alias));
        FolderDefinition def;
        def.alias = alias;
        // The definition takes the path with a trailing slash, while the paths the server
        // announces carry none: testRegistersFolderRoots() compares them with plain localPath().
        def.localPath = localPath(alias) + QLatin1Char('/');
        def.journalPath = QStringLiteral(".sync_test.db");
        def.targetPath = remote;
        return manager->addFolder(state.data(), def);
    }

    // Puts a one-byte file with a fixed modification time into alice's tree. The node is returned
    // so that a caller can change it further, as testStatusAnswers() does with the permissions.
    FileTree::Node *writeRemote(const QString &path)
    {
        FileTree::Error error;
        return server.tree(QStringLiteral("alice"))->writeFile(path, QByteArray("x"), 1700000000, &error);
    }

    // Runs one sync to its end. True means that a run started and finished within ten seconds, not
    // that it succeeded: testStatusAnswers() needs true from a run in which a download fails.
    static bool run(Folder *folder)
    {
        // The spy has to exist before startSync(), because the start is looked for as soon as that
        // call returns. If none was signalled by then, the result is false without any waiting.
        QSignalSpy started(folder, &Folder::syncStarted);
        folder->startSync();
        // Not being busy is not enough by itself. The status must also have left the prepare and
        // running states, so that callers find the final result of the run.
        return !started.isEmpty()
            && QTest::qWaitFor([folder] { return !folder->isBusy() && folder->syncResult().status() != SyncResult::SyncPrepare
                                                 && folder->syncResult().status() != SyncResult::SyncRunning; },
                               10000);
    }
};
} // namespace Test

// The server with handlers of the test's own: ECHO answers its argument; ASK runs a nested event
// loop, as a question to the user does, until its client sends more or goes; V2/HOLD keeps its
// job unanswered for the test.
class TestableSocketApi : public SocketApi
{
    Q_OBJECT
public:
    using SocketApi::SocketApi;

    // The dispatcher finds a handler by its name and exact parameter types, as the "not found"
    // answers in testDispatch_data() show. Renaming it, changing a parameter or dropping
    // Q_INVOKABLE makes the word unknown.
    Q_INVOKABLE void command_ECHO(const QString &argument, SocketListener *listener)
    {
        listener->sendMessage(QStringLiteral("ECHO:") + argument);
    }

    Q_INVOKABLE void command_ASK(const QString &argument, SocketListener *listener)
    {
        QEventLoop loop;
        // The client may go while the loop below runs. The QPointer turns null when the socket is
        // destroyed, so the poll can ask for it without touching a deleted object.
        QPointer<QIODevice> socket = listener->socket();
        QTimer poll;
        // Fires on each pass of the nested loop and leaves it once the socket is gone, is closed
        // or holds a complete line. With a line waiting, readyRead is emitted again by hand, which
        // enters the server's reading code a second time while the outer call is still inside this
        // handler.
        connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!socket || !socket->isOpen() || socket->canReadLine()) {
                // A device that reports new data again while its read loop runs.
                if (socket && socket->isOpen())
                    Q_EMIT socket->readyRead();
                loop.quit();
            }
        });
        poll.start(0);
        // Emitted before the loop starts. A directly connected slot therefore sends its line or
        // destroys the client first, and the loop then sees the effect.
        Q_EMIT asking();
        loop.exec();
        // Sent even when the client has gone. testClientGoneDuringNestedEventLoop() counts on this
        // message being reported as one for a dead socket.
        listener->sendMessage(QStringLiteral("ASKED:") + argument);
    }

    // Keeping a reference to the job lets it outlive the dispatch, so the test can answer it
    // later, after its client has left.
    Q_INVOKABLE void command_V2_HOLD(const QSharedPointer<SocketApiJobV2> &job) { held = job; }

    QSharedPointer<SocketApiJobV2> held;

Q_SIGNALS:
    void asking();
};

} // namespace SKV

namespace {

QString socketFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/Vantora");
}

// Gives the permission bits together with setuid, setgid and sticky, without the file type.
// lstat() looks at the path itself and not at what a link leads to. The structure starts zeroed,
// so a path that can't be examined gives 0.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// A client that connects and then neither reads nor is driven by the event loop.
class RawClient
{
public:
    // The socket is non-blocking because the server runs in the same thread: a send or receive
    // that waited here would keep the server from ever doing its part. Connecting needs no event
    // loop, since the kernel queues the connection until the server accepts it.
    explicit RawClient(const QString &path)
        : _fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path);
        ::connect(_fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    ~RawClient() { ::close(_fd); }

    // Writes what the socket takes now; returns the bytes not yet written.
    QByteArray write(QByteArray bytes)
    {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
        // and end the whole test program. With it the call just fails.
        const ssize_t written = ::send(_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
        // If 3000 of 5000 bytes are taken, the last 2000 come back for the next call. When nothing
        // is taken, or the send fails, the input comes back unchanged, so a caller can simply loop
        // on the result.
        return written > 0 ? bytes.mid(int(written)) : bytes;
    }

    // True once the server has closed the connection (reads and drops what is pending).
    bool closedByServer()
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(_fd, buffer, sizeof buffer, 0);
            // Zero bytes is the orderly end of the stream, and an error such as a reset also means
            // the connection is over. EAGAIN only says that nothing is waiting now, so the
            // connection counts as open.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                return true;
            if (n < 0)
                return false;
        }
    }

private:
    int _fd;
};

// The placeholder takes the full signature the dispatcher looked for, parameter types included.
const QString notFound = QStringLiteral("ERROR:Function %1 not found");

} // namespace

using SKV::Test::FolderSetup;

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. The server lives in the test's own thread, so answers arrive only while events are
// processed, which the QTRY_ macros do as they wait. Protocol tests use _server; the folder tests
// talk to the server of the FolderMan in their FolderSetup.
class TestSocketApi : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after each test, also after one that a failed check left early, so no account and no
    // listening server reaches the next test.
    void cleanup()
    {
        AccountManager::instance()->shutdown();
        _server.reset();
    }

    void testListensInPrivateFolder()
    {
        QDir().mkpath(socketFolder());
        // Mode 0705 on a folder that already exists. The 0700 expected below then shows that the
        // server narrows what it finds, and not only what it creates itself.
        QFile::setPermissions(socketFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                  | QFile::ReadOther | QFile::ExeOther);
        startServer();
        QCOMPARE(_server->socketPath(), socketFolder() + QStringLiteral("/socket"));
        QVERIFY(_server->isListening());
        QCOMPARE(modeOf(socketFolder()), mode_t(0700));
        // Only the bits of group and others are checked; those of the owner are left open.
        QCOMPARE(modeOf(_server->socketPath()) & 077, mode_t(0));
        SocketClient client(_server->socketPath());
        QVERIFY(client.isConnected());
    }

    void testReplacesStaleSocket()
    {
        QDir().mkpath(socketFolder());
        // A plain file stands in for a socket left behind by an earlier run. Binding to a path
        // that exists fails, so the server can only listen here if it removes the file first.
        QFile stale(socketFolder() + QStringLiteral("/socket"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        startServer();
        SocketClient client(_server->socketPath());
        QVERIFY(client.isConnected());
    }

    void testRefusesFolderOfAnotherUser()
    {
        if (::getuid() != 0)
            QSKIP("needs root to give the folder to another user");
        QDir().mkpath(socketFolder());
        // A socket left by an earlier test would make the last check on the path fail, although
        // this server never created one.
        QFile::remove(socketFolder() + QStringLiteral("/socket"));
        QCOMPARE(::chown(QFile::encodeName(socketFolder()).constData(), 65534, 65534), 0);
        LogCapture log;
        startServer();
        QVERIFY(!_server->isListening());
        QCOMPARE(log.count(QStringLiteral("can't start server")), 1);
        QVERIFY(!QFileInfo::exists(_server->socketPath()));
        // The folder goes back to root, or the servers of the tests that follow would refuse it as
        // well.
        QCOMPARE(::chown(QFile::encodeName(socketFolder()).constData(), 0, 0), 0);
    }

    // The folder and the socket are opened up on purpose after the server has started. Otherwise
    // the file permissions would already stop the child, and the server's own check of the peer
    // would never be reached.
    void testDisconnectsPeerOfAnotherUser()
    {
        if (::getuid() != 0)
            QSKIP("needs root to run a client as another user");
        startServer();
        // Only the folder itself needs to be reachable: the child connects by a relative name.
        QFile::setPermissions(socketFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther);
        ::chmod(QFile::encodeName(_server->socketPath()).constData(), 0777);
        LogCapture log;
        QProcess child;
        child.setWorkingDirectory(socketFolder());
        // The script changes its group before its user, because a process that has given up root
        // can no longer change its group. It prints "closed" with the number of bytes received
        // when the server hangs up, or "open" after five seconds without data.
        child.start(QStringLiteral("/usr/bin/python3"),
                    { QStringLiteral("-c"), QStringLiteral(R"(
import os, socket
os.setgid(65534); os.setuid(65534)
s = socket.socket(socket.AF_UNIX); s.settimeout(5); s.connect("socket")
received = b""
try:
    while True:
        chunk = s.recv(4096)
        if not chunk:
            print("closed", len(received)); break
        received += chunk
except socket.timeout:
    print("open", len(received))
)") });
        // Waits through the event loop. A blocking wait for the child would also stop the server,
        // which has to accept the connection and close it in the meantime.
        QTRY_VERIFY_WITH_TIMEOUT(child.state() == QProcess::NotRunning, 10000);
        // Zero bytes matters as much as the closing: another user must not receive even a greeting
        // line before being turned away.
        QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("closed 0"));
        QCOMPARE(log.count(QStringLiteral("Refusing a connection from another user")), 1);
    }

    void testOverlongLineDropsOnlyItsClient()
    {
        startServer();
        SocketClient good(_server->socketPath());
        SocketClient flooding(_server->socketPath());
        LogCapture log;
        // 1,048,577 bytes and no line end, one byte more than a line may have. The server has to
        // give up on the size alone, as no end of line ever comes.
        flooding.send(QByteArray(1024 * 1024 + 1, 'x'));
        QTRY_VERIFY(!flooding.isConnected());
        QCOMPARE(log.count(QStringLiteral("request line is longer than")), 1);

        good.send("ECHO:still here\n");
        QTRY_COMPARE(good.lines(), QStringList { QStringLiteral("ECHO:still here") });
    }

    void testLineOfMaximumLengthIsRead()
    {
        startServer();
        SocketClient client(_server->socketPath());
        // "ECHO:" and the line end take 6 bytes, so the whole line is exactly 1,048,576 bytes.
        // Together with the test above this fixes the limit from both sides.
        const QByteArray argument(1024 * 1024 - 6, 'a');
        client.send("ECHO:" + argument + "\n");
        QTRY_COMPARE(client.lines().size(), 1);
        QVERIFY(client.isConnected());
    }

    void testClientThatDoesNotReadIsDropped()
    {
        startServer();
        RawClient silent(_server->socketPath());
        SocketClient good(_server->socketPath());
        LogCapture log;
        const QByteArray request = "ECHO:" + QByteArray(4000, 'p') + "\n";
        QByteArray pending;
        // 5000 requests of 4006 bytes are about 20 MB, and ECHO owes nearly the same amount in
        // answers.
        for (int i = 0; i < 5000; ++i)
            pending += request;
        QElapsedTimer time;
        time.start();
        bool closed = false;
        // Bounds for a loaded machine or a sanitized build; a quick one is done in a second.
        while (!closed && time.elapsed() < 60000) {
            pending = silent.write(pending);
            // The server gets to read and answer only here, since it shares this thread. Without
            // this call the loop would fill the socket once and then make no progress.
            QCoreApplication::processEvents();
            // Once all requests are written the loop ends too, as the server may still be working
            // through them. The check after the loop then waits for the closing itself.
            closed = pending.isEmpty() ? true : silent.closedByServer();
        }
        QTRY_VERIFY_WITH_TIMEOUT(silent.closedByServer(), 30000);
        QCOMPARE(log.count(QStringLiteral("does not read its messages")), 1);

        good.send("ECHO:1\n");
        QTRY_COMPARE(good.lines(), QStringList { QStringLiteral("ECHO:1") });
    }

    void testDispatch_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QStringList>("expected");

        const QString plainFoo = notFound.arg(QStringLiteral("command_FOO(QString,SocketListener*)"));
        // The word is turned into a method name and reported with the signature that was looked
        // for.
        QTest::newRow("unknown word") << QByteArray("FOO\n") << QStringList { plainFoo };
        QTest::newRow("empty line") << QByteArray("\n")
                                    << QStringList { notFound.arg(QStringLiteral("command_(QString,SocketListener*)")) };
        // The slash becomes an underscore in the method name. Two lines answer this request: the
        // general error, and a result carrying the request's id, by which a JSON client can match
        // it.
        QTest::newRow("unknown json word")
            << QByteArray(R"(V2/FOO:{"id":"3","arguments":{}})" "\n")
            << QStringList { notFound.arg(QStringLiteral("command_V2_FOO(QSharedPointer<SocketApiJobV2>)")),
                             QStringLiteral(R"(V2/FOO_RESULT:{"arguments":{"error":"command not found"},"id":"3"})") };
        const QString asyncX = notFound.arg(QStringLiteral("command_ASYNC_X(QSharedPointer<SocketApiJob>)"));
        // The argument of an ASYNC_ word is split at the bar into the id, here 5, and the JSON
        // text. The rejection repeats that id.
        QTest::newRow("async") << QByteArray("ASYNC_X:5|{}\n")
                               << QStringList { asyncX, QStringLiteral("REJECT|5|command not found") };
        // With no bar there is no id to reject, so a plain error takes the place of the REJECT
        // line.
        QTest::newRow("async without id")
            << QByteArray("ASYNC_X:5\n") << QStringList { asyncX, QStringLiteral("ERROR:argument count is wrong") };
        // Only the word is made upper case; the argument keeps its letters.
        QTest::newRow("lower case word") << QByteArray("echo:Mixed Case\n") << QStringList { QStringLiteral("ECHO:Mixed Case") };
        // Blanks before the word and the carriage return are dropped, but the blanks around the
        // argument stay: they may belong to a file name.
        QTest::newRow("crlf and blanks") << QByteArray("  ECHO: a \r\n") << QStringList { QStringLiteral("ECHO: a ") };
        // Only the first colon separates, so later ones stay in the argument, even one at its end.
        QTest::newRow("colon in argument") << QByteArray("ECHO:/a:b:\n") << QStringList { QStringLiteral("ECHO:/a:b:") };
        // Names keep the form they were sent in: the client matches the answer against its own.
        QTest::newRow("decomposed unicode") << QByteArray("ECHO:/u/Cafe\xcc\x81\n")
                                            << QStringList { QString::fromUtf8("ECHO:/u/Cafe\xcc\x81") };
        // All three lines come in one write. The unknown word in the middle gets its error in its
        // place and doesn't stop the line after it.
        QTest::newRow("several lines in order")
            << QByteArray("ECHO:1\nFOO\nECHO:2\n")
            << QStringList { QStringLiteral("ECHO:1"), plainFoo, QStringLiteral("ECHO:2") };
        QTest::newRow("lower case json word")
            << QByteArray(R"(v2/list_accounts:{"id":"1","arguments":{}})" "\n")
            << QStringList { QStringLiteral(R"(V2/LIST_ACCOUNTS_RESULT:{"arguments":{"accounts":[]},"id":"1"})") };
        // An id that is not a string is treated as missing: the answer carries an empty one, not
        // "7". QJsonObject keeps its keys sorted, so "arguments" comes before "id" and the text
        // can be compared as it is.
        QTest::newRow("numeric id") << QByteArray(R"(V2/LIST_ACCOUNTS:{"id":7,"arguments":{}})" "\n")
                                    << QStringList { QStringLiteral(
                                           R"(V2/LIST_ACCOUNTS_RESULT:{"arguments":{"accounts":[]},"id":""})") };
    }

    void testDispatch()
    {
        QFETCH(QByteArray, request);
        QFETCH(QStringList, expected);
        startServer();
        SocketClient client(_server->socketPath());
        client.send(request);
        QTRY_COMPARE(client.lines(), expected);
    }

    // The lines behind a malformed request are answered without the client sending more.
    void testMalformedRequestLeavesNoLineUnanswered_data()
    {
        QTest::addColumn<QByteArray>("malformed");
        QTest::addColumn<QString>("error"); // how the answer to it starts

        QTest::newRow("bad json") << QByteArray("V2/LIST_ACCOUNTS:{bad\n") << QStringLiteral("ERROR:");
        QTest::newRow("async without id") << QByteArray("ASYNC_FOO\n") << QStringLiteral("ERROR:argument count is wrong");
    }

    void testMalformedRequestLeavesNoLineUnanswered()
    {
        QFETCH(QByteArray, malformed);
        QFETCH(QString, error);
        startServer();
        SocketClient client(_server->socketPath());
        // Everything goes out in one write, so no later arrival of data would wake a read loop
        // that stopped at the bad line.
        client.send(malformed + "ECHO:after\nECHO:last\n");
        QTRY_VERIFY(client.lines().contains(QStringLiteral("ECHO:last")));
        QStringList lines = client.lines();
        // The ASYNC_FOO row also gets the "not found" line. Taking it out leaves three lines for
        // both rows: the error and the two echoes.
        lines.removeAll(notFound.arg(QStringLiteral("command_ASYNC_FOO(QSharedPointer<SocketApiJob>)")));
        QCOMPARE(lines.size(), 3);
        // "ERROR:" has 6 characters, so a longer line means that some text follows it.
        QVERIFY2(lines.first().startsWith(error) && lines.first().size() > 6, qPrintable(lines.first()));
        QCOMPARE(lines.mid(1), (QStringList { QStringLiteral("ECHO:after"), QStringLiteral("ECHO:last") }));
    }

    // Each stays below its own limit; together they hold too much, and the one with the most goes.
    void testClientsThatDoNotReadAreLimitedTogether()
    {
        startServer();
        const qint64 eachTarget = GuiConstants::socketMaxUnsentBytes - 2 * 1024 * 1024;
        // Rounding down and adding one gives the smallest number of clients whose shares exceed
        // the total. If each held 8 MiB and the total were 30 MiB, 30 / 8 gives 3, plus 1 makes 4
        // clients with 32 MiB.
        const int clientCount = int(GuiConstants::socketMaxUnsentBytesTotal / eachTarget) + 1;
        std::vector<std::unique_ptr<RawClient>> silent;
        SocketClient good(_server->socketPath());
        LogCapture log;
        const QByteArray request = "ECHO:" + QByteArray(4000, 'p') + "\n";
        for (int i = 0; i < clientCount; ++i) {
            // Each client fills its share before the next one connects. The first gets 1 MiB on
            // top, which makes it the largest and still leaves it 1 MiB below the limit for a
            // single client.
            silent.push_back(std::make_unique<RawClient>(_server->socketPath()));
            // The first one a little more than the others.
            QByteArray pending = request.repeated(int((eachTarget + (i == 0 ? 1024 * 1024 : 0)) / request.size()));
            // Gives up only when the server stops taking lines; a sanitized run under load takes
            // minutes for all of them.
            QElapsedTimer sinceProgress;
            sinceProgress.start();
            while (!pending.isEmpty() && sinceProgress.elapsed() < 30000) {
                const int before = pending.size();
                pending = silent.back()->write(pending);
                if (pending.size() < before)
                    sinceProgress.restart();
                QCoreApplication::processEvents();
            }
            // A client cut off while it was still sending would leave bytes unwritten and fail
            // here, so this also shows that nobody was dropped for its own share.
            QVERIFY(pending.isEmpty());
        }
        QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("does not read its messages")) > 0, 30000);
        // One is enough: without the first client the rest hold at most the total, so no second
        // one has to go.
        QCOMPARE(log.count(QStringLiteral("does not read its messages")), 1);
        // These checks come last because closedByServer() reads what is pending, which would lower
        // the amounts the server is holding.
        QVERIFY(silent.front()->closedByServer());
        for (size_t i = 1; i < silent.size(); ++i)
            QVERIFY(!silent.at(i)->closedByServer());

        good.send("ECHO:1\n");
        QTRY_COMPARE(good.lines(), QStringList { QStringLiteral("ECHO:1") });
    }

    void testListAccounts()
    {
        SKV::Test::ManualClock clock;
        for (const char *id : { "0", "1" }) {
            const AccountPtr account = Account::create();
            account->setProperty("id", QString::fromLatin1(id));
            account->setDavUser(QStringLiteral("user") + QLatin1String(id));
            account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:9")));
            // Signed out: without credentials a connection check would wait out its whole
            // budget, holding the account state past the end of the test.
            AccountManager::instance()->addAccount(account)->setState(AccountState::SignedOut);
        }
        startServer();
        SocketClient client(_server->socketPath());
        client.send(R"(V2/LIST_ACCOUNTS:{"id":"7","arguments":{}})" "\n");
        QTRY_COMPARE(client.lines(),
                     QStringList { QStringLiteral(R"(V2/LIST_ACCOUNTS_RESULT:{"arguments":{"accounts":[)"
                                                  R"({"id":"0","name":"user0@127.0.0.1:9"},)"
                                                  R"({"id":"1","name":"user1@127.0.0.1:9"}]},"id":"7"})") });
        // The accounts go here while the clock above still exists. cleanup() runs only after this
        // function has ended and the clock is gone.
        AccountManager::instance()->shutdown();
    }

    void testAnswerToAClientThatHasGone()
    {
        startServer();
        // The cast holds because startServer() creates nothing but TestableSocketApi objects.
        auto *server = static_cast<TestableSocketApi *>(_server.get());
        LogCapture log;
        {
            SocketClient client(_server->socketPath());
            client.send(R"(V2/HOLD:{"id":"1","arguments":{}})" "\n");
            // The job must have reached the handler before the block ends, because leaving the
            // block destroys the client and closes its connection.
            QTRY_VERIFY(server->held);
        }
        // Makes sure the server has noticed the disconnect, so the answer below really meets a
        // dead socket and not one about to close.
        QTRY_COMPARE(log.count(QStringLiteral("Lost connection")), 1);
        server->held->success({});
        QCOMPARE(log.count(QStringLiteral("Not sending message to dead socket:")), 1);
    }

    void testJobAnswersOnce()
    {
        // A listener without a socket is enough here: an answer sent through it shows up as a log
        // line that can be counted.
        auto listener = QSharedPointer<SocketListener>::create(nullptr);
        SocketApiJobV2 job(listener, "V2/X", QJsonObject { { QStringLiteral("id"), QStringLiteral("9") } });
        QSignalSpy finished(&job, &SocketApiJobV2::finished);
        LogCapture log;
        job.success({});
        job.failure(QStringLiteral("late"));
        // The first answer counts even though nobody receives it: the job is finished once, and
        // the late failure is dropped without a signal or a message.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(log.count(QStringLiteral("Not sending message to dead socket:")), 1);
        QCOMPARE(log.count(QStringLiteral("Dropping a second answer")), 1);
    }

    void testReadLoopAroundNestedEventLoop()
    {
        startServer();
        auto *server = static_cast<TestableSocketApi *>(_server.get());
        SocketClient client(_server->socketPath());
        // Arrives while the handler waits: answered after it, in order.
        connect(server, &TestableSocketApi::asking, this, [&client] { client.send("ECHO:2\n"); });
        // The handler for ASK waits in its own loop, ECHO:2 arrives there and readyRead is emitted
        // again. If that inner call handled the line, ECHO:2 would be answered before ASKED:1.
        client.send("ASK:1\n");
        QTRY_COMPARE(client.lines(), (QStringList { QStringLiteral("ASKED:1"), QStringLiteral("ECHO:2") }));
    }

    void testClientGoneDuringNestedEventLoop()
    {
        startServer();
        auto *server = static_cast<TestableSocketApi *>(_server.get());
        auto client = std::make_unique<SocketClient>(_server->socketPath());
        // Destroys the client from inside the handler's emit, so the connection ends while the
        // server is still in the middle of its read loop.
        connect(server, &TestableSocketApi::asking, this, [&client] { client.reset(); });
        LogCapture log;
        // The second line travels in the same write, so it may already be with the server when the
        // client goes. It must not be carried out any more.
        client->send("ASK:1\nECHO:never\n");
        QTRY_COMPARE(log.count(QStringLiteral("Not sending message to dead socket:")), 1);
        // Gives a wrongly handled ECHO:never time to leave its own "dead socket" line, which would
        // make the count 2.
        QTest::qWait(20);
        QCOMPARE(log.count(QStringLiteral("dead socket")), 1);
    }

    void testFileData_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("folderRelative");
        QTest::addColumn<QString>("serverRelative");
        // For the folder itself the relative path is empty and the server path is the bare target
        // folder.
        QTest::newRow("root") << QString() << QString() << QStringLiteral("/Docs");
        QTest::newRow("nested") << QStringLiteral("/a/b.txt") << QStringLiteral("a/b.txt") << QStringLiteral("/Docs/a/b.txt");
        QTest::newRow("trailing slash") << QStringLiteral("/a/") << QStringLiteral("a") << QStringLiteral("/Docs/a");
        // The placeholder suffix belongs to the local name only: it stays in the path within the
        // folder and is cut from the path on the server.
        QTest::newRow("placeholder") << QStringLiteral("/c.txt.vantora") << QStringLiteral("c.txt.vantora")
                                     << QStringLiteral("/Docs/c.txt");
    }

    void testFileData()
    {
        QFETCH(QString, relative);
        QFETCH(QString, folderRelative);
        QFETCH(QString, serverRelative);
        FolderSetup setup;
        Folder *folder = setup.addFolder(QStringLiteral("docs"), QStringLiteral("/Docs"));
        // None of these files is created, so the lookup has to work for paths that don't exist on
        // disk.
        const auto data = SocketApi::FileData::get(setup.localPath(QStringLiteral("docs")) + relative);
        QCOMPARE(data.folder, folder);
        QCOMPARE(data.localPath, QDir::cleanPath(setup.localPath(QStringLiteral("docs")) + relative));
        QCOMPARE(data.folderRelativePath, folderRelative);
        QCOMPARE(data.serverRelativePath, serverRelative);
        // "docs2" starts with the same letters as the folder "docs" but lies beside it. Comparing
        // paths without regard to the separator would take it for a part of the folder.
        QVERIFY(!SocketApi::FileData::get(setup.localPath(QStringLiteral("docs2"))).folder);
    }

    // The folder is judged by where the links lead.
    void testFileDataFollowsLinks()
    {
        FolderSetup setup;
        Folder *folder = setup.addFolder(QStringLiteral("docs"));
        QDir().mkpath(setup.localPath(QStringLiteral("elsewhere")));
        // One link leads out of the synced folder and the other leads into it from outside, so the
        // place of the link and the place it leads to disagree in both cases.
        QVERIFY(QFile::link(setup.localPath(QStringLiteral("elsewhere")), setup.localPath(QStringLiteral("docs/out"))));
        QVERIFY(QFile::link(setup.localPath(QStringLiteral("docs")), setup.localPath(QStringLiteral("alias"))));

        QVERIFY(!SocketApi::FileData::get(setup.localPath(QStringLiteral("docs/out/a.txt"))).folder);
        // Neither "sub" nor the file exists, so only the front part of the path can be resolved;
        // the rest is carried over to the resolved folder.
        const auto throughAlias = SocketApi::FileData::get(setup.localPath(QStringLiteral("alias/sub/a.txt")));
        QCOMPARE(throughAlias.folder, folder);
        QCOMPARE(throughAlias.localPath, setup.localPath(QStringLiteral("docs/sub/a.txt")));
        QCOMPARE(throughAlias.folderRelativePath, QStringLiteral("sub/a.txt"));
    }

    void testRegistersFolderRoots()
    {
        FolderSetup setup;
        // Added in the order b, a, while the client is told about a first: the roots are announced
        // by name, not in the order they were added.
        setup.addFolder(QStringLiteral("b"));
        setup.addFolder(QStringLiteral("a"));
        SocketApi *server = setup.manager->socketApi();
        SocketClient client(server->socketPath());
        client.send("ECHO:first\n");
        const QString rootA = QStringLiteral("REGISTER_PATH:") + setup.localPath(QStringLiteral("a"));
        const QString rootB = QStringLiteral("REGISTER_PATH:") + setup.localPath(QStringLiteral("b"));
        // Two roots and the echo. The roots come first although the client sent its request right
        // after connecting.
        QTRY_COMPARE(client.lines().size(), 3);
        QCOMPARE(client.lines().mid(0, 2), (QStringList { rootA, rootB }));

        client.clear();
        // None of these calls may send a line: "a" is registered already, "never" was not
        // registered, and "c" has no folder yet whose path could be sent.
        server->slotRegisterPath(QStringLiteral("a"));
        server->slotUnregisterPath(QStringLiteral("never"));
        server->slotRegisterPath(QStringLiteral("c"));
        setup.addFolder(QStringLiteral("c"));
        QTRY_COMPARE(client.lines(), QStringList());
        server->slotUnregisterPath(QStringLiteral("c"));
        server->slotRegisterPath(QStringLiteral("c"));
        // Now that the folder exists, both calls send its path. The whole list is compared, so a
        // line that an earlier call sent late would show up here as well.
        QTRY_COMPARE(client.lines(), (QStringList { QStringLiteral("UNREGISTER_PATH:") + setup.localPath(QStringLiteral("c")),
                                                    QStringLiteral("REGISTER_PATH:") + setup.localPath(QStringLiteral("c")) }));

        client.clear();
        setup.manager->unloadAndDeleteAllFolders();
        QTRY_COMPARE(client.lines(), (QStringList { QStringLiteral("UNREGISTER_PATH:") + setup.localPath(QStringLiteral("a")),
                                                    QStringLiteral("UNREGISTER_PATH:") + setup.localPath(QStringLiteral("b")),
                                                    QStringLiteral("UNREGISTER_PATH:") + setup.localPath(QStringLiteral("c")) }));
    }

    void testStatusAnswers()
    {
        FolderSetup setup;
        setup.writeRemote(QStringLiteral("synced.txt"));
        // Only the permissions set it apart from synced.txt, and they turn its answer from OK into
        // OK+SWM.
        setup.writeRemote(QStringLiteral("shared.txt"))->permissions = "SRGDNVW";
        setup.writeRemote(QStringLiteral("failed.txt"));
        // "café.txt" with the accent as a separate mark, as some systems write names.
        const QString decomposed = QString::fromUtf8("cafe\xcc\x81.txt");
        // The same name with the accent and its letter as one character. The disk holds only the
        // other form, so asking with this one tests that the two are matched.
        const QString composed = decomposed.normalized(QString::NormalizationForm_C);
        setup.writeRemote(decomposed);
        // Each download of this file gets a 500, so the run ends with one failed file. That gives
        // the file its ERROR and the root its warning.
        SKV::Test::ServerFault failedGet;
        failedGet.method = "GET";
        failedGet.path = QStringLiteral("/remote.php/dav/files/alice/failed.txt");
        failedGet.status = 500;
        setup.server.addFault(failedGet);
        Folder *folder = setup.addFolder(QStringLiteral("f"));
        folder->syncEngine().excludedFiles().addManualExclude(QStringLiteral("*.tmp"));
        const QString root = setup.localPath(QStringLiteral("f"));
        // Never synced, whatever they lead to or whether a run saw them.
        QVERIFY(QFile::link(root + QStringLiteral("/synced.txt"), root + QStringLiteral("/link.txt")));
        // Listening puts a socket into the folder, neither a regular file nor a directory. The
        // object has to stay alive until the answers are in, as closing it removes the socket.
        QLocalServer socketFile;
        QVERIFY(socketFile.listen(root + QStringLiteral("/socket")));
        QVERIFY(FolderSetup::run(folder));
        // Created after the run, so no run can have recorded it and the answer has to come from
        // looking at the disk.
        QVERIFY(QFile::link(root + QStringLiteral("/synced.txt"), root + QStringLiteral("/new-link.txt")));

        SocketClient client(setup.manager->socketApi()->socketPath());
        // Pairs of a request and its answer. The path comes back exactly as asked, down to the
        // slash at the end of the root. A path outside the folders gives NOP, and x.tmp is ignored
        // by its pattern alone, as no such file is ever created.
        const QList<QPair<QString, QString>> cases {
            { QStringLiteral("RETRIEVE_FILE_STATUS:") + setup.localPath(QStringLiteral("elsewhere.txt")),
              QStringLiteral("STATUS:NOP:") + setup.localPath(QStringLiteral("elsewhere.txt")) },
            { QStringLiteral("RETRIEVE_FILE_STATUS:") + root + QStringLiteral("/synced.txt"),
              QStringLiteral("STATUS:OK:") + root + QStringLiteral("/synced.txt") },
            { QStringLiteral("retrieve_file_status:") + root + QStringLiteral("/shared.txt"),
              QStringLiteral("STATUS:OK+SWM:") + root + QStringLiteral("/shared.txt") },
            { QStringLiteral("RETRIEVE_FILE_STATUS:") + root + QStringLiteral("/x.tmp"),
              QStringLiteral("STATUS:IGNORE:") + root + QStringLiteral("/x.tmp") },
            { QStringLiteral("RETRIEVE_FILE_STATUS:") + root + QStringLiteral("/failed.txt"),
              QStringLiteral("STATUS:ERROR:") + root + QStringLiteral("/failed.txt") },
            { QStringLiteral("RETRIEVE_FILE_STATUS:") + root + QStringLiteral("/link.txt"),
              QStringLiteral("STATUS:IGNORE:") + root + QStringLiteral("/link.txt") },
            { QStringLiteral("RETRIEVE_FILE_STATUS:") + root + QStringLiteral("/new-link.txt"),
              QStringLiteral("STATUS:IGNORE:") + root + QStringLiteral("/new-link.txt") },
            { QStringLiteral("RETRIEVE_FILE_STATUS:") + root + QStringLiteral("/socket"),
              QStringLiteral("STATUS:IGNORE:") + root + QStringLiteral("/socket") },
            // Each name is answered in the form it was asked in, for the file the disk holds.
            { QStringLiteral("RETRIEVE_FILE_STATUS:") + root + QLatin1Char('/') + decomposed,
              QStringLiteral("STATUS:OK:") + root + QLatin1Char('/') + decomposed },
            { QStringLiteral("RETRIEVE_FILE_STATUS:") + root + QLatin1Char('/') + composed,
              QStringLiteral("STATUS:OK:") + root + QLatin1Char('/') + composed },
            { QStringLiteral("RETRIEVE_FOLDER_STATUS:") + root + QStringLiteral("/synced.txt"),
              QStringLiteral("STATUS:OK:") + root + QStringLiteral("/synced.txt") },
            // The root holds a failed file: a warning.
            { QStringLiteral("RETRIEVE_FOLDER_STATUS:") + root + QStringLiteral("/"),
              QStringLiteral("STATUS:IGNORE:") + root + QStringLiteral("/") },
        };
        QByteArray request;
        QStringList expected;
        for (const auto &c : cases) {
            request += c.first.toUtf8() + '\n';
            expected.append(c.second);
        }
        client.send(request);
        // Only STATUS lines are compared, since the client also receives others, such as the
        // registration of the folder.
        QTRY_COMPARE(client.lines({ QStringLiteral("STATUS:") }), expected);
    }

    void testPushesReachClientsThatLook()
    {
        FolderSetup setup;
        Folder *folder = setup.addFolder(QStringLiteral("f"));
        const QString root = setup.localPath(QStringLiteral("f"));
        SocketClient looking(setup.manager->socketApi()->socketPath());
        SocketClient other(setup.manager->socketApi()->socketPath());
        // Asking about a file marks its directory, here <root>/a, as one this client looks at. The
        // answer is awaited so that the mark is in place before anything is pushed.
        looking.send((QStringLiteral("RETRIEVE_FILE_STATUS:") + root + QStringLiteral("/a/b.txt\n")).toUtf8());
        QTRY_COMPARE(looking.lines({ QStringLiteral("STATUS:") }).size(), 1);
        looking.clear();

        // A directory whose two bits are not both among those of <root>/a.
        const uint lookedAt = qHash(root + QStringLiteral("/a"));
        QString unseen;
        for (int i = 0; unseen.isEmpty(); ++i) {
            const uint hash = qHash(root + QStringLiteral("/x") + QString::number(i));
            // The two bits are the low ten bits of the hash and the ten from bit 16 up, each a
            // number from 0 to 1023. A hash of 0x00050403 gives 3 and 5. A directory that shares
            // both with <root>/a can't be told apart from it and would be pushed too, so one is
            // searched for that doesn't.
            const QSet<uint> bits { lookedAt & 0x3ff, (lookedAt >> 16) & 0x3ff };
            if (!bits.contains(hash & 0x3ff) || !bits.contains((hash >> 16) & 0x3ff))
                unseen = root + QStringLiteral("/x") + QString::number(i);
        }
        auto &tracker = folder->syncEngine().syncFileStatusTracker();
        // The touched paths go from those that must stay silent to the one that must arrive. When
        // the status of c.txt is there, the two before it have had their chance and were held
        // back.
        tracker.slotPathTouched(unseen + QStringLiteral("/y.txt"));
        // The line break in the name would split the message in two for the client, so such a path
        // is not pushed at all.
        tracker.slotPathTouched(root + QStringLiteral("/a/new\nline.txt"));
        tracker.slotPathTouched(root + QStringLiteral("/a/c.txt"));
        QTRY_COMPARE(looking.lines(), QStringList { QStringLiteral("STATUS:SYNC:") + root + QStringLiteral("/a/c.txt") });
        QCOMPARE(other.lines({ QStringLiteral("STATUS:") }), QStringList());
    }

    void testFolderRefreshAfterRun()
    {
        FolderSetup setup;
        setup.writeRemote(QStringLiteral("a.txt"));
        Folder *folder = setup.addFolder(QStringLiteral("f"));
        const QString root = setup.localPath(QStringLiteral("f"));
        SocketClient looking(setup.manager->socketApi()->socketPath());
        SocketClient other(setup.manager->socketApi()->socketPath());
        looking.send((QStringLiteral("RETRIEVE_FOLDER_STATUS:") + root + QLatin1Char('\n')).toUtf8());
        QTRY_COMPARE(looking.lines({ QStringLiteral("STATUS:") }).size(), 1);
        looking.clear();

        int refreshes = 0;
        bool sawRunning = false;
        // Connected before the run so that no change is missed. Each change to a state other than
        // the four excluded ones should refresh the view once: prepare, running and success in a
        // row would count 2.
        connect(setup.manager.get(), &FolderMan::folderSyncStateChange, this, [&](Folder *changed) {
            const auto status = changed->syncResult().status();
            sawRunning |= status == SyncResult::SyncRunning;
            refreshes += status != SyncResult::SyncRunning && status != SyncResult::NotYetStarted
                && status != SyncResult::Undefined && status != SyncResult::SyncAbortRequested;
        });
        QVERIFY(FolderSetup::run(folder));
        // Shows that the running state was signalled during the run, so leaving it out of the
        // count was really put to the test.
        QVERIFY(sawRunning);
        const QString update = QStringLiteral("UPDATE_VIEW:") + root;
        // UPDATE_VIEW reaches each client, even one that never asked about anything; the STATUS
        // line goes only to the one that did.
        QTRY_COMPARE(other.lines({ QStringLiteral("UPDATE_VIEW:") }).size(), refreshes);
        QCOMPARE(other.lines({ QStringLiteral("STATUS:") }), QStringList());
        // The status of the root has to come before the final UPDATE_VIEW. Only the last two lines
        // are compared, as the number of earlier ones depends on the states the run passes
        // through.
        QTRY_COMPARE(looking.lines().mid(looking.lines().size() - 2),
                     (QStringList { QStringLiteral("STATUS:OK:") + root, update }));
    }

private:
    void startServer()
    {
        // The old server must be gone before the new one is made, because both use the same path.
        // The assignment alone would create the new one first and then destroy the old one, which
        // could take the new socket with it.
        _server.reset();
        _server = std::make_unique<TestableSocketApi>();
    }

    std::unique_ptr<SocketApi> _server;
};

QTEST_GUILESS_MAIN(TestSocketApi)
#include "testsocketapi.moc"
