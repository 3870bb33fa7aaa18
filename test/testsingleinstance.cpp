// SPDX-License-Identifier: GPL-2.0-or-later
// One instance per user: real program processes in a private session, later starts handing
// their command line over, and the channel's defences against stopped, dead and hostile peers.
#include "application.h"
#include "programsession.h"
#include "qtlocalpeer.h"
#include "testutils.h"

#include <QDir>
#include <QLocalSocket>
#include <QSettings>
#include <QTest>

#include <QElapsedTimer>
#include <QScopeGuard>

#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace SKV;
using SKV::Test::ProgramSession;

namespace {
// startInstance waits for this text in the instance's output, so it must match the program's log
// message word for word.
const QByteArray readyLine = "running headless without tray window";
// Sends the instance's log to its standard output, where waitForOutput and output can read it.
// Without these options the ready line would not be seen there.
const QStringList logToStdout = {QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--logflush")};
} // namespace

// Each test builds its own ProgramSession, starts a long-lived instance where it needs one, and
// makes later starts with session.run, which hands back exit code and output. What happened inside
// the running instance is read from its log, so the expected texts are tied to the program's
// messages. Malformed or badly timed input is sent by the test process itself, through QtLocalPeer
// or a plain socket.
class TestSingleInstance : public QObject
{
    Q_OBJECT

    // Starts the running instance and waits until its constructor is through.
    QProcess *startInstance(ProgramSession &session)
    {
        QProcess *instance = session.start(logToStdout);
        // A failed wait only warns and still returns the process, because QVERIFY cannot be used
        // in a function that returns a value. The caller's own checks then fail, with the output
        // so far in the test log.
        if (!session.waitForOutput(instance, readyLine))
            qWarning() << "instance did not come up:" << session.output(instance);
        return instance;
    }

    // The test process talks to the session's instances as one of them.
    void joinSession(const ProgramSession &session)
    {
        // This changes the environment of the test process itself and outlasts the test. Tests
        // that work out a peer path therefore call joinSession for their own session first.
        qputenv("XDG_RUNTIME_DIR", session.runtimeDir().toLocal8Bit());
        SharedTools::QtLocalPeer::setRuntimeFolderName(QStringLiteral("Vantora"));
    }

    // Builds the peer name of one particular process, for example Vantora-4242 for process 4242.
    // The process must have been started, as its id is part of the name.
    QString peerId(QProcess *process) { return QStringLiteral("Vantora-%1").arg(process->processId()); }

    // A client that speaks the frame format by hand.
    bool connectRaw(const ProgramSession &session, QProcess *instance, QLocalSocket &socket)
    {
        joinSession(session);
        // The socket lies in the runtime folder under the session id derived from the peer name.
        // Connecting with a bare QLocalSocket leaves out QtLocalPeer's own framing, so the caller
        // can write broken frames.
        socket.connectToServer(SharedTools::QtLocalPeer::runtimeFolder() + QLatin1Char('/')
                               + SharedTools::QtLocalPeer::appSessionId(peerId(instance)));
        return socket.waitForConnected(5000);
    }

private Q_SLOTS:
    void laterStartWithoutArgumentsShowsMainDialog()
    {
        ProgramSession session(QStringLiteral(VANTORA_PROGRAM));
        QProcess *instance = startInstance(session);
        // The output is copied before the later start, so these two checks cover only what the
        // instance logged while coming up.
        const QByteArray started = session.output(instance);
        QVERIFY(!started.contains("System tray is not available"));
        QVERIFY(!started.contains("corvane.gui.userprompt"));

        const auto later = session.run({});
        QCOMPARE(later.exitCode, 0);
        // "Running for" in the first instance's log is the sign that the request to show the main
        // dialog arrived. Other tests look for the same text, or for its absence.
        QVERIFY(session.waitForOutput(instance, "Running for"));
        QCOMPARE(instance->state(), QProcess::Running);
    }

    void laterStartForwardsItsArgumentsWhole()
    {
        ProgramSession session(QStringLiteral(VANTORA_PROGRAM));
        QProcess *instance = startInstance(session);
        // The name holds a vertical bar on purpose: if the arguments were joined with bars and
        // split again, the path would break in two and this file would not appear.
        const QString logFile = session.path(QStringLiteral("tmp/a|b.log"));

        const auto later = session.run({QStringLiteral("--logflush"), QStringLiteral("--logfile"), logFile});
        QCOMPARE(later.exitCode, 0);
        // The later process may be gone before the running instance has opened the new log file,
        // so its existence is polled.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(logFile), 10000);
        QVERIFY(session.waitForOutput(instance, "Options of a later start"));
    }

    void forwardedQuitEndsTheInstance()
    {
        ProgramSession session(QStringLiteral(VANTORA_PROGRAM));
        QProcess *instance = startInstance(session);
        // The exit code here is that of the process that asked for the quit. The instance's own
        // end is checked separately below.
        QCOMPARE(session.run({QStringLiteral("--quit")}).exitCode, 0);
        QVERIFY(instance->waitForFinished(10000));
        QCOMPARE(instance->exitCode(), 0);
        // An exit code of 0 alone would not show that the shutdown ran in order, so the log must
        // also hold the clean-up message.
        QVERIFY(session.output(instance).contains("Cleaning up before quitting"));
    }

    void badForwardedOptionsLeaveTheInstanceRunning()
    {
        ProgramSession session(QStringLiteral(VANTORA_PROGRAM));
        QProcess *instance = startInstance(session);
        joinSession(session);
        // The test sends the messages itself, so that it decides exactly what reaches the
        // instance, including text that is not a proper options list.
        SharedTools::QtLocalPeer peer(nullptr, peerId(instance));
        const QString otherConfig = session.path(QStringLiteral("otherconfig"));

        // sendMessage must succeed although the options are bad: a message is acknowledged for
        // having arrived, not for being accepted.
        QVERIFY(peer.sendMessage(Application::optionsMessage({QStringLiteral("x"), QStringLiteral("--bogus")}), 5000, false));
        QVERIFY(peer.sendMessage(Application::optionsMessage({QStringLiteral("x"), QStringLiteral("--confdir"), otherConfig}), 5000, false));
        // The old-looking form with a bar must not be split. If it were, --quit would take effect
        // and the check for a running instance below would fail.
        QVERIFY(peer.sendMessage(QStringLiteral("MSG_PARSEOPTIONS:x|--quit"), 5000, false));
        // This answers the last of the three messages. Once it is in the log the two earlier ones
        // have been dealt with, so the next checks need no waiting.
        QVERIFY(session.waitForOutput(instance, "Ignoring an options message that is no list"));

        QVERIFY(session.output(instance).contains("Ignoring the options of a later start"));
        QVERIFY(session.output(instance).contains("Ignoring --confdir of a later start"));
        // The folder named with --confdir must not have been created either; a warning in the log
        // would not prove that.
        QVERIFY(!QFile::exists(otherConfig));
        QCOMPARE(instance->state(), QProcess::Running);
        QCOMPARE(session.run({}).exitCode, 0);
    }

    void stoppedInstanceDoesNotAcknowledge()
    {
        ProgramSession session(QStringLiteral(VANTORA_PROGRAM));
        QProcess *instance = startInstance(session);
        joinSession(session);
        ::kill(static_cast<pid_t>(instance->processId()), SIGSTOP);
        SharedTools::QtLocalPeer peer(nullptr, peerId(instance));
        // A stopped process keeps its listening socket and the kernel still completes connections
        // to it. Only a missing answer within the 200 ms gives the state away, so a connection or
        // written bytes must not count as delivery.
        const bool sent = peer.sendMessage(QStringLiteral("MSG_SHOWMAINDIALOG"), 200, false);
        ::kill(static_cast<pid_t>(instance->processId()), SIGCONT);
        // Checked after SIGCONT, because a failing QVERIFY leaves the function at once and would
        // otherwise leave the process stopped.
        QVERIFY(!sent);
    }

    void killedInstanceIsNeverTheFirstPeer()
    {
        ProgramSession session(QStringLiteral(VANTORA_PROGRAM));
        QProcess *killed = startInstance(session);
        // QProcess::kill sends SIGKILL, which cannot be caught, so the program has no chance to
        // tidy up its files in the runtime folder.
        killed->kill();
        QVERIFY(killed->waitForFinished(5000));

        QProcess *instance = startInstance(session);
        // Had the new process taken the dead one for the running instance, it would have handed
        // over its command line and ended instead of staying up.
        QCOMPARE(instance->state(), QProcess::Running);
        QCOMPARE(session.run({}).exitCode, 0);
        QVERIFY(session.waitForOutput(instance, "Running for"));
    }

    void oversizedFrameIsDroppedUnread()
    {
        ProgramSession session(QStringLiteral(VANTORA_PROGRAM));
        QProcess *instance = startInstance(session);
        QLocalSocket socket;
        QVERIFY(connectRaw(session, instance, socket));
        // The four header bytes are the message length, highest byte first, here 4,294,967,295.
        // Nothing follows them, so the refusal has to come from the header alone, before a buffer
        // of that size is wanted.
        socket.write(QByteArray("\xff\xff\xff\xff", 4));
        QVERIFY(socket.waitForBytesWritten(5000));

        QVERIFY(session.waitForOutput(instance, "more than allowed"));
        QCOMPARE(instance->state(), QProcess::Running);
        // The refusal is already in the log at this point, so the missing text means that the
        // frame was not taken for a request to show the dialog.
        QVERIFY(!session.output(instance).contains("Running for"));
        QCOMPARE(session.run({}).exitCode, 0);
    }

    void shortFrameIsDropped()
    {
        ProgramSession session(QStringLiteral(VANTORA_PROGRAM));
        QProcess *instance = startInstance(session);
        QLocalSocket socket;
        QVERIFY(connectRaw(session, instance, socket));
        // The header announces 0x12, that is 18 bytes, the length of MSG_SHOWMAINDIALOG, but only
        // the 8 bytes of MSG_SHOW follow. The size 12 is 4 header bytes plus 8, and must be given
        // because the literal begins with zero bytes.
        socket.write(QByteArray("\0\0\0\x12MSG_SHOW", 12));
        QVERIFY(socket.waitForBytesWritten(5000));
        // Closing the connection tells the instance that the other 10 bytes will not come, so the
        // message counts as cut short.
        socket.disconnectFromServer();

        QVERIFY(session.waitForOutput(instance, "dropping a message cut short"));
        QVERIFY(!session.output(instance).contains("Running for"));
        QCOMPARE(instance->state(), QProcess::Running);
    }

    // A peer that connects and sends no header is dropped after its second, and the running
    // instance goes on answering later starts.
    void silentPeerIsDropped()
    {
        ProgramSession session(QStringLiteral(VANTORA_PROGRAM));
        QProcess *instance = startInstance(session);
        QLocalSocket socket;
        QVERIFY(connectRaw(session, instance, socket));

        QVERIFY(session.waitForOutput(instance, "no message header arrived, dropping the connection"));
        // The instance closes the connection, and the client side notices only when its events are
        // processed, hence the polling.
        QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(instance->state(), QProcess::Running);
        QCOMPARE(session.run({}).exitCode, 0);
        QVERIFY(session.waitForOutput(instance, "Running for"));
    }

    // A client that sends its message a byte at a time holds nothing up, and goes at its deadline.
    void drippingPeerFreezesNothing()
    {
        ProgramSession session(QStringLiteral(VANTORA_PROGRAM));
        QProcess *instance = startInstance(session);
        joinSession(session);
        // Worked out before the thread starts, so that the thread only reads a finished byte
        // string, in the file system's encoding as sockaddr_un needs it.
        const QByteArray peerSocket = QFile::encodeName(SharedTools::QtLocalPeer::runtimeFolder() + QLatin1Char('/')
                                                        + SharedTools::QtLocalPeer::appSessionId(peerId(instance)));
        std::atomic<int> dripped{0};
        std::atomic<bool> stop{false};
        // The dripping runs on its own thread with plain system calls, so it goes on while the
        // main thread waits for answers. The two atomics are all that both sides change or watch.
        std::thread dripper([&] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            qstrncpy(address.sun_path, peerSocket.constData(), sizeof address.sun_path);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
                && ::send(fd, "\0\x01\x86\xa0", 4, MSG_NOSIGNAL) == 4) { // 100,000 bytes announced
                // At most 100 bytes at 150 ms each, about 15 seconds, so the announced 100,000 are
                // not reached. The loop ends early when the instance closes the connection;
                // MSG_NOSIGNAL turns that into a failed send instead of a SIGPIPE that would end
                // the test process.
                for (int i = 0; i < 100 && !stop && ::send(fd, "x", 1, MSG_NOSIGNAL) == 1; ++i) {
                    ++dripped;
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                }
            }
            ::close(fd);
        });
        // A failing check returns from the function, and destroying a thread that was not joined
        // would terminate the process. The guard is declared after the thread and the flags, so it
        // runs before they are destroyed, and the loop sees stop after one pause at the latest.
        const auto cleanup = qScopeGuard([&] {
            stop = true;
            dripper.join();
        });
        // Three bytes sent mean that the unfinished message is under way before the other client
        // asks.
        QTRY_VERIFY(dripped >= 3);

        QLocalSocket fileManager;
        // This is a different socket of the same instance. An answer here shows that the instance
        // still serves others while the slow message is pending.
        fileManager.connectToServer(session.runtimeDir() + QStringLiteral("/Vantora/socket"));
        QVERIFY(fileManager.waitForConnected(5000));
        QElapsedTimer answered;
        answered.start();
        fileManager.write("VERSION:\n");
        QByteArray answer;
        // The answer may arrive in pieces, so it is gathered until the expected word is in it.
        QTRY_VERIFY_WITH_TIMEOUT((answer += fileManager.readAll()).contains("VERSION:"), 5000);
        // The wait above allows 5 seconds to get a result at all, while this stricter limit
        // catches an instance that was held up by the dripping client.
        QVERIFY2(answered.elapsed() < 2000, QByteArray::number(answered.elapsed()).constData());

        // Bytes keep coming the whole time, so a limit on silence between them would not fire; the
        // deadline has to cover the message as a whole.
        QVERIFY(session.waitForOutput(instance, "dropping a message not complete within"));
        QCOMPARE(session.run({}).exitCode, 0);
        QVERIFY(session.waitForOutput(instance, "Running for"));
    }

    void fullTableOfDeadInstancesIsCleared()
    {
        ProgramSession session(QStringLiteral(VANTORA_PROGRAM));
        joinSession(session);
        // The table is named after the program without a process id, unlike the sockets, because
        // all instances of the session share it.
        const QString prefix = SharedTools::QtLocalPeer::runtimeFolder() + QLatin1Char('/')
            + SharedTools::QtLocalPeer::appSessionId(QStringLiteral("Vantora"));
        // 1024 bytes are 128 entries of 8 bytes. The loop fills entries 0 to 126 and leaves the
        // last one zero.
        QByteArray table(1024, '\0');
        auto *pids = reinterpret_cast<qint64 *>(table.data());
        for (int i = 0; i < 127; ++i)
            pids[i] = 4190000 + i; // no such processes: nobody holds their lock files
        QVERIFY(SKV::Test::writeFile(prefix + QStringLiteral("-table"), table));

        QProcess *instance = startInstance(session);
        QCOMPARE(instance->state(), QProcess::Running);
        QCOMPARE(session.run({}).exitCode, 0);
        QVERIFY(session.waitForOutput(instance, "Running for"));
        const QByteArray after = SKV::Test::readFile(prefix + QStringLiteral("-table"));
        // The living instance must have moved to entry 0 with a zero after it, so the dead entries
        // were really removed and not just passed over.
        QCOMPARE(reinterpret_cast<const qint64 *>(after.constData())[0], instance->processId());
        QCOMPARE(reinterpret_cast<const qint64 *>(after.constData())[1], qint64(0));
    }

    void terminationSignalQuitsCleanly()
    {
        ProgramSession session(QStringLiteral(VANTORA_PROGRAM));
        QProcess *instance = startInstance(session);
        // On Unix this sends SIGTERM. Unhandled, it would end the process as a crash, so
        // NormalExit with code 0 shows that the signal was turned into an ordinary quit.
        instance->terminate();
        QVERIFY(instance->waitForFinished(10000));
        QCOMPARE(instance->exitStatus(), QProcess::NormalExit);
        QCOMPARE(instance->exitCode(), 0);
        QVERIFY(session.output(instance).contains("Cleaning up before quitting"));
    }

    void singleInstanceFilesStayInThePrivateFolder()
    {
        ProgramSession session(QStringLiteral(VANTORA_PROGRAM));
        startInstance(session);
        const QFileInfo folder(session.runtimeDir() + QStringLiteral("/Vantora"));
        QVERIFY(folder.isDir());
        // The mask keeps only the group and other bits, so an empty result means that the owner
        // alone has access.
        QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                         | QFile::WriteOther | QFile::ExeOther),
                 QFile::Permissions());
        // The session's temporary folder must show no entry, which would catch a lock file placed
        // there instead of in the private folder.
        QVERIFY(QDir(session.path(QStringLiteral("tmp"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    void unreachableInstanceIsNamed()
    {
        ProgramSession session(QStringLiteral(VANTORA_PROGRAM));
        // A socket path longer than a Unix socket address can hold.
        const QString deep = session.runtimeDir() + QLatin1Char('/') + QString(80, QLatin1Char('r'));
        // The folder really exists, so the length of the path is the only obstacle to the socket.
        QVERIFY(QDir().mkpath(deep));
        session.setEnvironmentVariable(QStringLiteral("XDG_RUNTIME_DIR"), deep);
        QProcess *instance = startInstance(session);
        // The instance runs on although it cannot be reached; only later starts are affected.
        QCOMPARE(instance->state(), QProcess::Running);

        const auto later = session.run({});
        // A later start that could not hand over its command line must not report 0, as a
        // delivered one does.
        QCOMPARE(later.exitCode, 255);
        QVERIFY2(later.standardError.contains("Vantora is already running for this user (pid "
                                              + QByteArray::number(instance->processId()) + "), but cannot be reached"),
                 later.standardError.constData());
        QVERIFY(later.standardError.contains("more than the 107 a Unix socket path may have"));
    }

    // Commands print what they are for and nothing else, also without XDG_RUNTIME_DIR.
    void terminalStaysQuiet()
    {
        ProgramSession session(QStringLiteral(VANTORA_PROGRAM));
        session.setEnvironmentVariable(QStringLiteral("XDG_RUNTIME_DIR"), QString());
        // The folder of its own goes into the temporary folder, which must be short for sockets.
        session.setEnvironmentVariable(QStringLiteral("TMPDIR"), session.runtimeDir());
        // The program's own data folder is no old configuration folder to move.
        const QString ownData = session.path(QStringLiteral("data/Vantora/kept.txt"));
        // The content does not matter. The file has to be still in place at the end, after all the
        // starts of this test.
        QVERIFY(SKV::Test::writeFile(ownData, "x"));
        // No instance is running yet, so this also covers --quit with nothing to quit.
        for (const QString &option : {QStringLiteral("--help"), QStringLiteral("--version"), QStringLiteral("--quit")}) {
            const auto result = session.run({option});
            QCOMPARE(result.exitCode, 0);
            QVERIFY2(result.standardError.isEmpty(), result.standardError.constData());
        }
        QProcess *instance = startInstance(session);
        // Now there is an instance, and handing --quit over must be just as silent as the case
        // without one.
        QCOMPARE(session.run({QStringLiteral("--quit")}).standardError, QByteArray());
        QVERIFY(instance->waitForFinished(60000));
        // Its own runtime folder, private, in the temporary folder.
        const QFileInfo runtime(session.runtimeDir() + QStringLiteral("/Vantora-runtime-%1").arg(::getuid()));
        QVERIFY(runtime.isDir());
        QCOMPARE(runtime.permissions() & (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther),
                 QFile::Permissions());
        QVERIFY(QFile::exists(ownData));
    }

    void configurationAndLogsAreOwnerOnly()
    {
        ProgramSession session(QStringLiteral(VANTORA_PROGRAM));
        // Started without the log options, as the log must go to files here. startInstance is no
        // use, since its ready line is looked for in the output.
        QProcess *instance = session.start({});
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(session.configDir() + QStringLiteral("/logs")).entryList(QDir::Files).isEmpty(), 20000);
        instance->terminate();
        // The permissions are read after the program has ended, when it no longer creates or
        // replaces files.
        QVERIFY(instance->waitForFinished(10000));
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::WriteOther | QFile::ExeOther;
        const QString logs = session.configDir() + QStringLiteral("/logs");
        QStringList paths = {session.configDir(), session.configDir() + QStringLiteral("/Vantora.cfg"), logs};
        // The names of the log files are not fixed, so they are taken from the folder.
        for (const QString &name : QDir(logs).entryList(QDir::Files))
            paths.append(logs + QLatin1Char('/') + name);
        for (const QString &path : qAsConst(paths))
            QVERIFY2((QFileInfo(path).permissions() & others) == QFile::Permissions(), qPrintable(path));
    }

    void quitWithoutInstanceEndsAtOnce()
    {
        ProgramSession session(QStringLiteral(VANTORA_PROGRAM));
        // With nobody to receive the request the process must end by itself with 0, and not become
        // the running instance.
        QCOMPARE(session.run({QStringLiteral("--quit")}).exitCode, 0);
    }

    void overrideServerUrlIsWrittenBeforeAnyFolder()
    {
        ProgramSession session(QStringLiteral(VANTORA_PROGRAM));
        // The log goes to standard output, so the missing folder manager message below shows that
        // the process ended before it got that far.
        const auto result = session.run(logToStdout + QStringList{QStringLiteral("--overrideserverurl"),
                                                                  QStringLiteral("https://x.example")});
        QCOMPARE(result.exitCode, 0);
        QVERIFY(!result.standardOutput.contains("Folder manager created"));
        // The file is read back from disk in a separate process, which proves that the value was
        // saved before the program ended.
        QSettings settings(session.configDir() + QStringLiteral("/Vantora.cfg"), QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("overrideServerUrl")).toString(), QStringLiteral("https://x.example"));
    }
};

// The test process itself needs an event loop for its sockets and child processes, but no display.
QTEST_GUILESS_MAIN(TestSingleInstance)
#include "testsingleinstance.moc"
