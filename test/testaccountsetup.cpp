// SPDX-License-Identifier: GPL-2.0-or-later
// Setting up an account from the command line: the program runs as a child in a private
// session with the test's keychain, against the in-process test server.
#include "desktopkeychain.h"
#include "keychain.h"
#include "keychainjob.h"
#include "programsession.h"
#include "testcertificates.h"
#include "testserver.h"
#include "testutils.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <sys/xattr.h>

using SKV::Test::HttpRequest;
using SKV::Test::ProgramSession;
using SKV::Test::ServerFault;
using SKV::Test::TestServer;

namespace {

// Registered with the server in init() and passed to the program by setupArguments(). The name is
// also written out as "user1" in keychainKeys(), in the davRoot paths and in several expected
// messages, so a change here has to be made there too.
const QString user = QStringLiteral("user1");
const QString appPassword = QStringLiteral("app-password-1");

// What is left of one finished run. Tests compare exitCode with 0 or 1 and print output when a
// check fails.
struct Outcome
{
    // Stays -2 when the program did not start, crashed or had to be killed. A real exit status on
    // Unix lies between 0 and 255, so such a run fails both the checks for 0 and those for 1.
    int exitCode = -2;
    QByteArray output; // standard output and error
};

// Runs the program to its end while this process keeps serving; an empty environment is the
// session's, an empty working folder keeps this process's.
Outcome runProgram(const ProgramSession &session, const QStringList &arguments, const QByteArray &input = QByteArray(),
                   QProcessEnvironment environment = QProcessEnvironment(), const QString &workingFolder = QString())
{
    QProcess process;
    // A caller that wants one variable changed has to start from a copy of session.environment().
    // An environment built from nothing would replace the private session's and not add to it.
    process.setProcessEnvironment(environment.isEmpty() ? session.environment() : environment);
    process.setWorkingDirectory(workingFolder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Connected before start(), so that even a program that ends at once is recorded.
    QSignalSpy finished(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    process.start(QStringLiteral(VANTORA_PROGRAM), arguments);
    // QProcess buffers what is written while the program is still starting, and
    // closeWriteChannel() takes effect only after that buffer is sent. With empty input the
    // program sees the end of its standard input at once and cannot hang on a read.
    process.write(input);
    process.closeWriteChannel();
    // QSignalSpy::wait() runs the event loop, which lets the test server in this process answer
    // the program; waitForFinished() would block it. wait() reacts only to a new signal, so a run
    // that is already over must not get here, or it would cost the full 30 seconds.
    if (process.state() != QProcess::NotRunning && finished.isEmpty())
        finished.wait(30000);
    Outcome outcome;
    // Still running after 30 seconds: the program is killed and reaped, and the exit code remains
    // -2. A crash ends in neither branch and keeps -2 as well.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        outcome.exitCode = process.exitCode();
    }
    // Read after the process has ended, so the output is complete. It is also collected from a
    // killed or crashed run, where it is often the only hint at the cause.
    outcome.output = process.readAll();
    return outcome;
}

// Reads an entry in this process through the keychain that initTestCase() installed. A failed read
// returns the error text in angle brackets, so a missing entry differs from any expected value and
// shows its reason in the output of a failed QCOMPARE.
QString keychainValue(const QString &key)
{
    SKV::KeychainJob job(SKV::KeychainJob::Read, QStringLiteral("Vantora"), key);
    return job.exec() ? job.textData() : QStringLiteral("<%1>").arg(job.errorString());
}

void removeKeychainValue(const QString &key)
{
    // The result is ignored on purpose: an entry that does not exist is the usual case when init()
    // calls this.
    SKV::KeychainJob job(SKV::KeychainJob::Delete, QStringLiteral("Vantora"), key);
    job.exec();
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each of its data rows, so every
// case has its own server, session folder and configuration. Only the desktop keychain is shared
// between cases. The _data functions run before init(), when _server and _session are still null;
// rows can therefore hold only fixed text, and the tests build paths and addresses themselves.
class TestAccountSetup : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;
    // Declared after _server and so destroyed before it, the same order that cleanup() uses.
    std::unique_ptr<ProgramSession> _session;

    // Needs a running server, because the port is part of the address. There is no slash at the
    // end, so paths such as "/base" are appended directly.
    QString serverUrl() const { return _server->url().toString(); }
    QStringList setupArguments(const QStringList &more = {}) const
    {
        // Each option is followed directly by its value, and the app password occurs once. Tests
        // rely on both when they replace a value by looking up its position; extra arguments go to
        // the end.
        return QStringList{"--confdir", _session->configDir(), "--serverurl", serverUrl(), "--userid", user,
                           "--apppassword", appPassword}
            + more;
    }
    // Where a set-up keeps user1's app password for this server.
    QStringList keychainKeys() const
    {
        return {QStringLiteral("user1:%1/:0").arg(serverUrl()), QStringLiteral("user1_app-password:%1/:0").arg(serverUrl())};
    }
    QString configFile() const { return _session->configDir() + QStringLiteral("/Vantora.cfg"); }
    // Looks at the first account slot only, which is enough as each test starts with an empty
    // configuration. A file that does not exist has no keys and counts as no account.
    bool hasAccount() const
    {
        QSettings settings(configFile(), QSettings::IniFormat);
        return settings.contains(QStringLiteral("Accounts/0/url"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // QSignalSpy in runProgram() has to store the exit status argument of finished(), which
        // needs the type registered.
        qRegisterMetaType<QProcess::ExitStatus>();
        // The same desktop keychain the program writes to.
        static SKV::DesktopKeychain keychain;
        // Only the address is handed over, so the object is static and outlives this function and
        // all the tests.
        SKV::Keychain::setInstance(&keychain);
    }

    // The server has to be started before keychainKeys() is called, because its port is part of
    // the keys. If a check fails here, Qt Test does not run the test function itself.
    void init()
    {
        _server = std::make_unique<TestServer>();
        _server->addUser(user, QStringLiteral("login-password"), QStringLiteral("User One"));
        _server->addAppPassword(user, appPassword);
        QVERIFY(_server->start());
        // The keychain outlives each test, and a port of an earlier server can come back: what
        // an earlier set-up stored under this address must not count as this test's.
        for (const QString &key : keychainKeys())
            removeKeychainValue(key);
        _session = std::make_unique<ProgramSession>(QStringLiteral(VANTORA_PROGRAM));
        // Some tests write a configuration file into this folder before the program has run.
        // mkpath() also succeeds when the folder exists already.
        QVERIFY(QDir().mkpath(_session->configDir()));
    }

    void cleanup()
    {
        // The session goes first, while the server that its programs talk to still exists.
        _session.reset();
        _server.reset();
    }

    // The complete successful path: the password goes in through standard input, the account and
    // folder end up in the configuration, and the password ends up in the keychain and nowhere
    // else that is looked at.
    void setsUpAccountAndFolder()
    {
        const QString local = _session->path(QStringLiteral("home/Sync"));
        // Standard input keeps the app password off the process list.
        QStringList arguments = setupArguments({"--localdirpath", local});
        // The value "-" makes the program read the password from standard input, so runProgram()
        // is given "app-password-1" and a line break as input.
        arguments[arguments.indexOf(appPassword)] = QStringLiteral("-");
        const Outcome outcome = runProgram(*_session, arguments, appPassword.toUtf8() + "\n");
        QVERIFY2(outcome.exitCode == 0, outcome.output.constData());
        QVERIFY(outcome.output.contains("Account user1@127.0.0.1:" + QByteArray::number(_server->serverPort())
                                        + " setup from command line success."));
        QVERIFY(!outcome.output.contains(appPassword.toUtf8()));

        QSettings settings(configFile(), QSettings::IniFormat);
        // The keys below are relative to this group: "Folders/0/localPath" is read as
        // "Accounts/0/Folders/0/localPath".
        settings.beginGroup(QStringLiteral("Accounts/0"));
        QCOMPARE(settings.value("authType").toString(), QStringLiteral("webflow"));
        QCOMPARE(settings.value("webflow_user").toString(), user);
        QCOMPARE(settings.value("dav_user").toString(), user);
        QCOMPARE(settings.value("displayName").toString(), QStringLiteral("User One"));
        QCOMPARE(settings.value("url").toString(), serverUrl());
        // cleanPath() removes a trailing slash, so the comparison does not depend on whether the
        // folder is stored with one.
        QCOMPARE(QDir::cleanPath(settings.value("Folders/0/localPath").toString()), local);
        QCOMPARE(settings.value("Folders/0/targetPath").toString(), QStringLiteral("/"));
        // The twelve hexadecimal digits are not known beforehand, so only the form of the
        // journal's name is checked. The anchors rule out a path in front of it or anything after
        // it.
        QVERIFY(QRegularExpression(QStringLiteral("^\\.sync_[0-9a-f]{12}\\.db$"))
                    .match(settings.value("Folders/0/journalPath").toString())
                    .hasMatch());
        // Searches the raw file instead of single settings, so the plain password is found under
        // whatever key it might have been written.
        QVERIFY(!SKV::Test::readFile(configFile()).contains(appPassword.toUtf8()));
        QCOMPARE(keychainValue(QStringLiteral("user1:%1/:0").arg(serverUrl())), appPassword);
        // No sync ran: no folder was listed.
        const auto propfinds = _server->requests("PROPFIND");
        // The set-up sends PROPFIND requests of its own to check the account, so the list is not
        // expected to be empty. In WebDAV a Depth of 1 asks for the children of a folder, which is
        // what a sync would start with.
        QVERIFY(std::none_of(propfinds.begin(), propfinds.end(), [](const HttpRequest &r) { return r.header("Depth") == "1"; }));
    }

    void defaultFolderAndHiddenEntries_data()
    {
        QTest::addColumn<bool>("withFolder");
        QTest::newRow("default folder") << false;
        QTest::newRow("folder with hidden entries only") << true;
    }

    void defaultFolderAndHiddenEntries()
    {
        QFETCH(bool, withFolder);
        // Without a folder the one the wizard proposes is used: "Vantora" in the home folder.
        QString local = _session->path(QStringLiteral("home/Vantora"));
        QStringList more;
        if (withFolder) {
            local = _session->path(QStringLiteral("home/Hidden"));
            // An entry whose name starts with a dot does not make the folder count as non-empty.
            // The "folder-not-empty" row of refusals() is the counterpart: there a file with an
            // ordinary name leads to a refusal.
            QVERIFY(SKV::Test::writeFile(local + QStringLiteral("/.directory"), "x"));
            more = QStringList{"--localdirpath", local};
        }
        const Outcome outcome = runProgram(*_session, setupArguments(more));
        QVERIFY2(outcome.exitCode == 0, outcome.output.constData());
        // The program names the local folder in its output exactly when it chose the folder
        // itself; with --localdirpath the line must be missing.
        QCOMPARE(outcome.output.contains("the local folder is " + local.toUtf8()), !withFolder);
        QSettings settings(configFile(), QSettings::IniFormat);
        QCOMPARE(QDir::cleanPath(settings.value(QStringLiteral("Accounts/0/Folders/0/localPath")).toString()), local);
    }

    // The presets for the wizard are written and the set-up given beside them still runs; its
    // default local folder is the preset one.
    void setUpBesideOverrides_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("folder"); // the account's local folder, below the session's
        QTest::newRow("server url") << "--overrideserverurl" << "overrideServerUrl" << "home/Vantora";
        QTest::newRow("local dir") << "--overridelocaldir" << "overrideLocalDir" << "home/Preset";
    }
    void setUpBesideOverrides()
    {
        QFETCH(QString, option);
        QFETCH(QString, key);
        QFETCH(QString, folder);
        // Chosen here and not in the data rows, because neither the session's folder nor the
        // server's address exists when the rows are made.
        const QString value = key == QLatin1String("overrideLocalDir") ? _session->path(QStringLiteral("home/Preset"))
                                                                       : serverUrl();
        // The override comes first and the full set-up after it in one command, so the program
        // must not stop once the preset is written.
        const Outcome outcome = runProgram(*_session, QStringList{option, value} + setupArguments());
        QVERIFY2(outcome.exitCode == 0, outcome.output.constData());
        QVERIFY(outcome.output.contains("setup from command line success."));
        QSettings settings(configFile(), QSettings::IniFormat);
        // The preset is a key at the top level of the file, outside the "Accounts" group, while
        // the two checks after it look at the account made by the same run.
        QCOMPARE(settings.value(key).toString(), value);
        QCOMPARE(settings.value(QStringLiteral("Accounts/0/webflow_user")).toString(), user);
        QCOMPARE(QDir::cleanPath(settings.value(QStringLiteral("Accounts/0/Folders/0/localPath")).toString()),
                 _session->path(folder));
    }

    // Relative to where the command was given; a "~" that no shell expanded is the home folder.
    void relativeLocalDirIsMadeAbsolute_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stored"); // below the session's folder
        // The program is started in the session's "work" folder, so "Relative/Sync" has to become
        // "work/Relative/Sync" below the session's folder.
        QTest::newRow("relative") << "Relative/Sync" << "work/Relative/Sync";
        QTest::newRow("home") << "~/Docs" << "home/Docs";
    }
    void relativeLocalDirIsMadeAbsolute()
    {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        const QString base = _session->path(QStringLiteral("work"));
        // The folder has to exist before the run, since QProcess cannot start a program in a
        // working folder that is missing.
        QVERIFY(QDir().mkpath(base));
        const Outcome outcome = runProgram(*_session, setupArguments({"--localdirpath", given}), QByteArray(), QProcessEnvironment(), base);
        QVERIFY2(outcome.exitCode == 0, outcome.output.constData());
        QSettings settings(configFile(), QSettings::IniFormat);
        QCOMPARE(QDir::cleanPath(settings.value("Accounts/0/Folders/0/localPath").toString()), _session->path(stored));
        QVERIFY(QFileInfo(_session->path(stored)).isDir());
        // Had "~" been taken as an ordinary name, "~/Docs" would have created a folder called "~"
        // in the working folder.
        QVERIFY(!QFileInfo::exists(base + QStringLiteral("/~")));
    }

    // Without a keychain to keep the app password the set-up fails and leaves no account.
    void failedKeychainWriteLeavesNoAccount()
    {
        QProcessEnvironment environment = _session->environment();
        // Points the program at a bus socket that does not exist, so it has an address but cannot
        // reach a keychain. Only the child gets this environment. The "no-keychain" row of
        // refusals() covers the case where the variable is missing altogether.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + _session->path(QStringLiteral("no-bus")));
        const Outcome outcome = runProgram(*_session, setupArguments(), QByteArray(), environment);
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.output.contains("Could not store the app password"), outcome.output.constData());
        QVERIFY(!hasAccount());
        QVERIFY(!outcome.output.contains(appPassword.toUtf8()));
    }

    void virtualFilesFolder()
    {
        const QString local = _session->path(QStringLiteral("home/Placeholders"));
        const Outcome outcome = runProgram(*_session, setupArguments({"--localdirpath", local, "--isvfsenabled", "1"}));
        QVERIFY2(outcome.exitCode == 0, outcome.output.constData());
        QSettings settings(configFile(), QSettings::IniFormat);
        // A folder with virtual files is stored in the group "FoldersWithPlaceholders" and not in
        // "Folders", where setsUpAccountAndFolder() finds an ordinary one.
        settings.beginGroup(QStringLiteral("Accounts/0/FoldersWithPlaceholders/0"));
        // On failure the whole configuration is printed, which shows where the folder was stored
        // instead.
        QVERIFY2(QDir::cleanPath(settings.value("localPath").toString()) == local, SKV::Test::readFile(configFile()).constData());
        QCOMPARE(settings.value("virtualFilesMode").toString(), QStringLiteral("suffix"));
    }

    // "Vantora FILE" as the virtual-files question puts it: a placeholder named from its folder
    // while the program runs is downloaded (headless, nothing opens it then); a name the program
    // cannot open is refused in words.
    void placeholderNamedOnTheCommandLine()
    {
        SKV::Test::FileTree::Error error;
        QVERIFY(_server->tree(user)->writeFile(QStringLiteral("report.txt"), QByteArray("the report"), 1700000000, &error));
        const QString local = _session->path(QStringLiteral("home/Placeholders"));
        // The set-up only stores the account and the folder. The placeholder does not appear
        // before the instance started next has synchronised.
        const Outcome setUp = runProgram(*_session, setupArguments({"--localdirpath", local, "--isvfsenabled", "1"}));
        QVERIFY2(setUp.exitCode == 0, setUp.output.constData());

        // Neither this instance nor the short runs below get --confdir; they use the configuration
        // that the session's environment leads to, which is the one the set-up wrote.
        QProcess *running = _session->start({"--logfile", "-", "--logflush"});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(local + QStringLiteral("/report.txt.vantora")), 30000);
        // The bare name has to be resolved against the working folder, here the sync folder, as
        // when the command is typed there. The two empty braces stand for no input and the
        // session's environment.
        const Outcome opening = runProgram(*_session, {"report.txt.vantora"}, {}, {}, local);
        QVERIFY2(opening.exitCode == 0, opening.output.constData());
        QCOMPARE(opening.output, QByteArray());
        // Polled, because the short run may end before the content has arrived. The downloaded
        // file has the name without the ".vantora" ending.
        QTRY_COMPARE_WITH_TIMEOUT(SKV::Test::readFile(local + QStringLiteral("/report.txt")), QByteArray("the report"), 30000);

        // This file exists and has the right ending but lies beside the sync folder, so only its
        // place can be the reason for the refusal.
        QVERIFY(SKV::Test::writeFile(_session->path(QStringLiteral("home/notes.txt.vantora")), ""));
        // Each pair is the argument and the beginning of the expected message. Started in
        // home/Placeholders, "../notes.txt.vantora" must be reported as the cleaned absolute path
        // home/notes.txt.vantora.
        const QVector<QPair<QString, QByteArray>> refused = {
            {QStringLiteral("gone.txt.vantora"), "Cannot open " + local.toUtf8() + "/gone.txt.vantora: there is no such file."},
            {QStringLiteral("../notes.txt.vantora"),
             "Cannot open " + _session->path(QStringLiteral("home/notes.txt.vantora")).toUtf8() + ": it is in no sync folder of Vantora."},
        };
        for (const auto &name : refused) {
            const Outcome outcome = runProgram(*_session, {name.first}, {}, {}, local);
            QCOMPARE(outcome.exitCode, 1);
            QVERIFY2(outcome.output.startsWith(name.second), outcome.output.constData());
        }
        // The refused names must leave the running instance alive, and the second check makes sure
        // that its log does not complain about them either.
        QCOMPARE(running->state(), QProcess::Running);
        QVERIFY(!_session->output(running).contains("Can't find sync folder"));
        running->terminate();
        QVERIFY(running->waitForFinished(10000));
    }

    // The same with the extended-attribute plug-in, whose placeholders keep the file's name: a
    // placeholder named so is downloaded; a file that is none is named as such, and nothing is
    // downloaded.
    void xattrPlaceholderNamedOnTheCommandLine()
    {
        SKV::Test::FileTree::Error error;
        QVERIFY(_server->tree(user)->writeFile(QStringLiteral("report.txt"), QByteArray("the report"), 1700000000, &error));
        const QString local = _session->path(QStringLiteral("home/Placeholders"));
        const Outcome setUp = runProgram(*_session, setupArguments({"--localdirpath", local, "--isvfsenabled", "1"}));
        QVERIFY2(setUp.exitCode == 0, setUp.output.constData());
        {
            // The inner block matters: the QSettings destructor writes the change to disk, and
            // this has to happen before the program is started and reads the file.
            QSettings settings(configFile(), QSettings::IniFormat);
            // The set-up stores "suffix" as the mode, as virtualFilesFolder() checks. Changing it
            // before the first sync means that no placeholder of the other kind exists yet.
            settings.setValue(QStringLiteral("Accounts/0/FoldersWithPlaceholders/0/virtualFilesMode"), QStringLiteral("xattr"));
        }
        const QByteArray probe = QFile::encodeName(local);
        // Whether user attributes work depends on the file system, so it is tried on the sync
        // folder itself, which exists because the set-up made it. A refusal skips the test instead
        // of failing it.
        if (::setxattr(probe.constData(), "user.vantora.probe", "1", 1, 0) != 0)
            QSKIP("the session folder takes no user extended attributes");
        ::removexattr(probe.constData(), "user.vantora.probe");

        QProcess *running = _session->start({"--logfile", "-", "--logflush"});
        // The placeholder has the same name as the real file, so its existence proves nothing. It
        // is recognised by its content, a single space, and the wait further down ends when that
        // has become "the report".
        QTRY_COMPARE_WITH_TIMEOUT(SKV::Test::readFile(local + QStringLiteral("/report.txt")), QByteArray(" "), 30000);
        const Outcome opening = runProgram(*_session, {"report.txt"}, {}, {}, local);
        QVERIFY2(opening.exitCode == 0, opening.output.constData());
        QCOMPARE(opening.output, QByteArray());
        QTRY_COMPARE_WITH_TIMEOUT(SKV::Test::readFile(local + QStringLiteral("/report.txt")), QByteArray("the report"), 30000);

        // The same command again, now that the file is on the disk. It is answered with an
        // explanation and exit code 0, not treated as an error.
        const Outcome again = runProgram(*_session, {"report.txt"}, {}, {}, local);
        QCOMPARE(again.exitCode, 0);
        // The path in the message has its symbolic links resolved, hence canonicalFilePath(). The
        // comparison is exact, including the line break.
        QCOMPARE(again.output, QFileInfo(local + QStringLiteral("/report.txt")).canonicalFilePath().toUtf8() + " is no placeholder: it is on the disk already, nothing is downloaded.\n");
        QCOMPARE(running->state(), QProcess::Running);
        running->terminate();
        QVERIFY(running->waitForFinished(10000));
    }

    void refusals_data()
    {
        // A key that refusals() turns into a situation. A new key needs a branch there, otherwise
        // the set-up succeeds and the exit code check fails; only "propfind-" keys with another
        // status work without one.
        QTest::addColumn<QString>("fault"); // what the server, the network or the disk does
        // Has to be contained in the output, not equal to it. Several texts stop where a part
        // begins that differs from run to run, such as a port.
        QTest::addColumn<QByteArray>("text");

        QTest::newRow("wrong app password") << "wrong-password" << QByteArray("The server refused the user name or app password (HTTP 401).");
        QTest::newRow("unknown user") << "unknown-user" << QByteArray("The server refused the user name or app password (HTTP 401).");
        QTest::newRow("closed port") << "closed-port" << QByteArray("Could not connect to 127.0.0.1:1: Connection refused.");
        // The top-level domain "invalid" is reserved and never resolves, so the row does not
        // depend on the network the test runs in.
        QTest::newRow("unknown host") << "unknown-host" << QByteArray("Host not found: no-such-host.invalid");
        QTest::newRow("untrusted certificate") << "tls" << QByteArray("The server's certificate is not trusted: ");
        QTest::newRow("no scheme, plain server") << "no-scheme"
                                                 << QByteArray("If the server speaks plain HTTP, give its address with http://, for example http://127.0.0.1:");
        QTest::newRow("user OCS code") << "ocs-997" << QByteArray("Could not fetch the user name: the server answered with OCS status 997.");
        QTest::newRow("propfind 401") << "propfind-401" << QByteArray("The server refused the user name or app password (HTTP 401).");
        QTest::newRow("propfind 200") << "propfind-200"
                                      << QByteArray("There was an invalid response to an authenticated WebDAV request");
        QTest::newRow("propfind 404") << "propfind-404"
                                      << QByteArray("Could not find the WebDAV folder of user user1 on the server.");
        QTest::newRow("remote folder missing") << "remote-missing" << QByteArray("The remote folder /Missing does not exist on the server.");
        QTest::newRow("user request redirected, 401 from another host") << "user-401-other-host"
                                                                        << QByteArray("The server redirected the request to another server, http://localhost:");
        QTest::newRow("user request redirected, 401 from another port") << "user-401-other-port"
                                                                        << QByteArray("The server redirected the request to another server, http://127.0.0.1:");
        QTest::newRow("redirect to another host") << "redirect-other-host"
                                                  << QByteArray("The authenticated request to the server was redirected to");
        QTest::newRow("redirect to another port") << "redirect-other-port"
                                                  << QByteArray("The authenticated request to the server was redirected to");
        QTest::newRow("redirect loop") << "redirect-loop"
                                       << QByteArray("The authenticated request to the server was redirected to");
        QTest::newRow("fourth redirect") << "redirect-four"
                                         << QByteArray("The authenticated request to the server was redirected to");
        QTest::newRow("folder not empty") << "folder-not-empty" << QByteArray("already exists and is non-empty!");
        QTest::newRow("folder not creatable") << "folder-not-creatable" << QByteArray("Folder creation failed. Could not create local folder");
        QTest::newRow("no keychain") << "no-keychain"
                                     << QByteArray("Could not store the app password: no keychain service is running (Secret Service over D-Bus).");
    }

    // Prepares the situation named by the row, runs one set-up and then applies the same checks to
    // all rows: exit code 1, the expected text, and no account, password or configuration left
    // behind.
    void refusals()
    {
        QFETCH(QString, fault);
        QFETCH(QByteArray, text);
        const QString davRoot = QStringLiteral("/remote.php/dav/files/user1/");
        const QString local = _session->path(QStringLiteral("home/Sync"));
        QStringList arguments = setupArguments({"--localdirpath", local});
        // The option must already be in the list. For a missing one indexOf() returns -1 and the
        // first argument would be overwritten without notice.
        const auto replaceValue = [&arguments](const QString &option, const QString &value) {
            arguments[arguments.indexOf(option) + 1] = value;
        };
        QProcessEnvironment environment = _session->environment();
        // Both servers are declared out here so that they live until the program has ended. A
        // non-null otherServer also selects the additional checks after the run.
        std::unique_ptr<TestServer> tlsServer;
        std::unique_ptr<TestServer> otherServer;
        if (fault == QLatin1String("wrong-password")) {
            replaceValue(QStringLiteral("--apppassword"), QStringLiteral("not-the-app-password"));
        } else if (fault == QLatin1String("unknown-user")) {
            replaceValue(QStringLiteral("--userid"), QStringLiteral("nobody"));
        } else if (fault == QLatin1String("closed-port")) {
            replaceValue(QStringLiteral("--serverurl"), QStringLiteral("http://127.0.0.1:1"));
        } else if (fault == QLatin1String("unknown-host")) {
            replaceValue(QStringLiteral("--serverurl"), QStringLiteral("http://no-such-host.invalid"));
        } else if (fault == QLatin1String("tls")) {
            QString error;
            // The certificate is generated for this run, so nothing on the program's side has a
            // reason to trust it.
            const SKV::Test::TestCertificates certificates = SKV::Test::TestCertificates::generate(&error);
            QVERIFY2(certificates.isValid(), qPrintable(error));
            tlsServer = std::make_unique<TestServer>();
            tlsServer->setTls(certificates);
            tlsServer->addUser(user, QStringLiteral("login-password"));
            QVERIFY(tlsServer->start());
            replaceValue(QStringLiteral("--serverurl"), tlsServer->url().toString());
        } else if (fault == QLatin1String("no-scheme")) {
            replaceValue(QStringLiteral("--serverurl"), QStringLiteral("127.0.0.1:%1").arg(_server->serverPort()));
            // The wait for an answer to the TLS greeting follows the network time-out.
            environment.insert(QStringLiteral("SKARVEL_TIMEOUT"), QStringLiteral("1"));
        } else if (fault == QLatin1String("ocs-997")) {
            _server->setOcsStatusCode(QStringLiteral("/ocs/v1.php/cloud/user"), 997);
        } else if (fault.startsWith(QLatin1String("propfind-"))) {
            ServerFault propfindFault;
            propfindFault.method = "PROPFIND";
            propfindFault.path = davRoot;
            // The prefix "propfind-" has nine characters, so "propfind-404" gives the status 404.
            propfindFault.status = fault.mid(9).toInt();
            _server->addFault(propfindFault);
        } else if (fault == QLatin1String("remote-missing")) {
            arguments << QStringLiteral("--remotedirpath") << QStringLiteral("/Missing");
        } else if (fault.startsWith(QLatin1String("user-401-"))) {
            // The host the user request is sent to wants a login it never got.
            otherServer = std::make_unique<TestServer>();
            QVERIFY(otherServer->start());
            // No path on this server can be reached without a login, whichever one the program
            // asks for, and the challenge invites it to send its credentials.
            otherServer->addFault(ServerFault::on("*", QStringLiteral("/")).byPrefix().answer(401).header("WWW-Authenticate", "Basic realm=\"other\""));
            QUrl location = otherServer->url();
            if (fault.endsWith(QLatin1String("host")))
                location.setHost(QStringLiteral("localhost"));
            location.setPath(QStringLiteral("/ocs/v1.php/cloud/user"));
            _server->addRedirect("GET", location.path(), 302, location.toEncoded());
        } else if (fault == QLatin1String("redirect-other-host")) {
            _server->addRedirect("PROPFIND", davRoot, 301, "http://localhost:1" + davRoot.toUtf8());
        } else if (fault == QLatin1String("redirect-other-port")) {
            _server->addRedirect("PROPFIND", davRoot, 307, "http://127.0.0.1:1" + davRoot.toUtf8());
        } else if (fault == QLatin1String("redirect-loop")) {
            // The target is the address that was asked for, so following it leads back to the same
            // redirect without end.
            _server->addRedirect("PROPFIND", davRoot, 301, (serverUrl() + davRoot).toUtf8());
        } else if (fault == QLatin1String("redirect-four")) {
            for (int i = 0; i < 4; ++i) {
                // Builds a chain in which each target is the next source: davRoot to /b1, /b1 to
                // /b2, /b2 to /b3 and, with i = 3, /b3 to /b4, each followed by davRoot. The
                // addresses all differ, so this is told apart from a loop and only the number of
                // redirects can end it.
                const QString from = i == 0 ? davRoot : QStringLiteral("/b%1").arg(i) + davRoot;
                const QString to = QStringLiteral("/b%1").arg(i + 1) + davRoot;
                _server->addRedirect("PROPFIND", from, 301, (serverUrl() + to).toUtf8());
            }
        } else if (fault == QLatin1String("folder-not-empty")) {
            QVERIFY(SKV::Test::writeFile(local + QStringLiteral("/file"), "x"));
        } else if (fault == QLatin1String("folder-not-creatable")) {
            // Found missing by the early checks; only creating it fails, once the account is stored.
            const QString blocker = _session->path(QStringLiteral("home/Blocker"));
            // "Blocker" is a regular file, so "Blocker/Sync" does not exist and cannot be created
            // below it either.
            QVERIFY(SKV::Test::writeFile(blocker, "x"));
            replaceValue(QStringLiteral("--localdirpath"), blocker + QStringLiteral("/Sync"));
        } else if (fault == QLatin1String("no-keychain")) {
            environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        }
        const Outcome outcome = runProgram(*_session, arguments, QByteArray(), environment);
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.output.contains(text), outcome.output.constData());
        if (otherServer) {
            // The 401 came from the other server, so the user must be told about the redirect and
            // not that the password is wrong. The request did have to arrive there, or the check
            // for a missing Authorization header would prove nothing.
            QVERIFY2(!outcome.output.contains("refused the user name"), outcome.output.constData());
            QVERIFY(!otherServer->requests().isEmpty());
            for (const HttpRequest &request : otherServer->requests())
                QVERIFY(!request.hasHeader("Authorization"));
        }
        if (fault == QLatin1String("no-scheme")) {
            // Said before the wait, not only after it.
            const int trying = outcome.output.indexOf("The server address has no scheme: trying https://127.0.0.1:"
                                                      + QByteArray::number(_server->serverPort()));
            // indexOf() gives -1 when the text is missing, which the first half catches; the
            // second half compares the positions of the two messages in the output.
            QVERIFY2(trying >= 0 && trying < outcome.output.indexOf(text), outcome.output.constData());
        }
        QVERIFY(!hasAccount());
        // Nothing is left behind: no folder that the set-up made.
        QCOMPARE(QFileInfo::exists(local), fault == QLatin1String("folder-not-empty"));
        // The app password the user handed in stays valid for every other client that uses it.
        QVERIFY(_server->requests("DELETE").isEmpty());
        QVERIFY(_server->checkPassword(user, appPassword));
        // A missing entry is read as an error text in angle brackets, so this holds whether
        // nothing was stored or the entry was removed again.
        QVERIFY(keychainValue(QStringLiteral("user1:%1/:0").arg(serverUrl())) != appPassword);
        // Nor a configuration that the next set-up would take for an old one to migrate.
        QVERIFY2(!QFile::exists(configFile()), SKV::Test::readFile(configFile()).constData());
    }

    // A configuration that was there before a refused set-up is left as it was, byte for byte.
    void refusedSetUpKeepsTheConfigurationAsItWas()
    {
        // Contains a setting but no account. Comparing the bytes also notices a file that was
        // rewritten with the same meaning but another layout.
        const QByteArray before = "[General]\nconfirmExternalStorage=false\n";
        QVERIFY(SKV::Test::writeFile(configFile(), before));
        QStringList arguments = setupArguments({"--localdirpath", _session->path(QStringLiteral("home/Sync"))});
        arguments[arguments.indexOf(appPassword)] = QStringLiteral("not-the-app-password");
        const Outcome outcome = runProgram(*_session, arguments);
        QCOMPARE(outcome.exitCode, 1);
        QCOMPARE(SKV::Test::readFile(configFile()), before);
    }

    // Another configuration of the same user on the same server shares the keychain entries:
    // a set-up that fails once it has stored the account puts back what it replaced.
    void failedSetUpRestoresTheSharedKeychainEntries()
    {
        const QStringList keys = keychainKeys();
        for (const QString &key : keys) {
            SKV::KeychainJob write(SKV::KeychainJob::Write, QStringLiteral("Vantora"), key);
            // Differs from the app password, so the checks at the end can tell a restored entry
            // from one that was left with the new password and from one that was deleted.
            write.setTextData(QStringLiteral("other-configuration"));
            QVERIFY(write.exec());
        }
        // Found missing by the early checks; only creating it fails, once the account is stored.
        const QString blocker = _session->path(QStringLiteral("home/Blocker"));
        QVERIFY(SKV::Test::writeFile(blocker, "x"));
        const Outcome outcome = runProgram(*_session, setupArguments({"--localdirpath", blocker + QStringLiteral("/Sync")}));
        QCOMPARE(outcome.exitCode, 1);
        // This message shows that the run got as far as creating the folder, after the entries had
        // been replaced. An earlier failure would leave them untouched and prove nothing about
        // restoring.
        QVERIFY2(outcome.output.contains("Folder creation failed"), outcome.output.constData());
        QVERIFY(!hasAccount());
        for (const QString &key : keys)
            QCOMPARE(keychainValue(key), QStringLiteral("other-configuration"));
        // The keychain outlives the test, so the entries are taken out again. If a check above
        // ends the test early, init() still removes them for a later server with the same address.
        for (const QString &key : keys)
            removeKeychainValue(key);
    }

    // The counterpart of the redirect rows in refusals(): host and port stay the same and only the
    // path changes, so the redirect is followed and the account keeps the new address.
    void sameHostRedirectMovesTheAccount()
    {
        const QString davRoot = QStringLiteral("/remote.php/dav/files/user1/");
        _server->addRedirect("PROPFIND", davRoot, 301, (serverUrl() + QStringLiteral("/base") + davRoot).toUtf8());
        // Answers the redirected request with a multistatus for the folder itself, whose href
        // carries the new "/base" prefix.
        _server->addRoute("PROPFIND", QStringLiteral("/base") + davRoot, true, [](const HttpRequest &, const QString &) {
            return SKV::Test::HttpResponse::make(
                207, "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/base/remote.php/dav/files/user1/</d:href>"
                     "<d:propstat><d:prop><d:getlastmodified>Mon, 14 Dec 2026 08:00:00 GMT</d:getlastmodified></d:prop>"
                     "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>");
        });
        const Outcome outcome = runProgram(*_session, setupArguments());
        QVERIFY2(outcome.exitCode == 0, outcome.output.constData());
        QSettings settings(configFile(), QSettings::IniFormat);
        QCOMPARE(settings.value("Accounts/0/url").toString(), serverUrl() + QStringLiteral("/base"));
    }

    // Another account's sync folder A, or anything inside, around or linked to it, is refused
    // before anything is stored: eve's files would be uploaded by the other account's folder.
    void refusesTheFolderOfAnotherAccount_data()
    {
        QTest::addColumn<QString>("folder"); // below the session's home folder; empty: home itself
        QTest::addColumn<QByteArray>("text");
        const QByteArray inside = "is already contained in a folder used in a folder sync connection. Please pick another one!";
        QTest::newRow("inside") << "A/evein" << inside;
        QTest::newRow("the same folder") << "A" << inside;
        QTest::newRow("a link to it") << "link" << inside;
        QTest::newRow("around it") << "" << QByteArray("already contains a folder used in a folder sync connection");
    }
    void refusesTheFolderOfAnotherAccount()
    {
        QFETCH(QString, folder);
        QFETCH(QByteArray, text);
        const QString home = _session->path(QStringLiteral("home"));
        // The first account takes home/A as its sync folder. This has to succeed, as the refusals
        // below are measured against it.
        Outcome outcome = runProgram(*_session, setupArguments({"--localdirpath", home + QStringLiteral("/A")}));
        QVERIFY2(outcome.exitCode == 0, outcome.output.constData());
        QVERIFY(QFile::link(home + QStringLiteral("/A"), home + QStringLiteral("/link")));
        const QByteArray before = SKV::Test::readFile(configFile());

        // The second user and her app password are valid, so only the choice of folder can make
        // the set-up fail.
        _server->addUser(QStringLiteral("eve"), QStringLiteral("login-password"));
        _server->addAppPassword(QStringLiteral("eve"), QStringLiteral("app-password-eve"));
        // Drops the requests of the first set-up. The list must still be empty after the second
        // one, which shows that the folder is checked before the server is contacted.
        _server->clearRequests();
        // "A/evein" becomes home/A/evein, while the empty entry becomes the home folder itself,
        // which lies around A.
        const QString local = folder.isEmpty() ? home : home + QLatin1Char('/') + folder;
        outcome = runProgram(*_session, {"--confdir", _session->configDir(), "--serverurl", serverUrl(), "--userid", "eve",
                                         "--apppassword", "app-password-eve", "--localdirpath", local});
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.output.contains(text), outcome.output.constData());
        // The message has to name the folder as it was given. For the link that is home/link, not
        // the folder A that it leads to.
        QVERIFY(outcome.output.contains(QDir::toNativeSeparators(local).toUtf8()));
        QCOMPARE(SKV::Test::readFile(configFile()), before);
        QVERIFY(_server->requests().isEmpty());
        QCOMPARE(QFileInfo::exists(home + QStringLiteral("/A/evein")), false);
    }

    void duplicateSendsNothing()
    {
        QVERIFY(runProgram(*_session, setupArguments()).exitCode == 0);
        // Forgets what the first set-up sent, so that the empty list at the end speaks for the
        // repeated command alone.
        _server->clearRequests();
        const Outcome outcome = runProgram(*_session, setupArguments());
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.output.contains("Account user1 already exists!"), outcome.output.constData());
        // What to do about it.
        QVERIFY2(outcome.output.contains("\"Remove account\" in the tray's account menu"), outcome.output.constData());
        QVERIFY(_server->requests().isEmpty());
    }

    void runningInstanceGetsNothing()
    {
        QProcess *running = _session->start({"--confdir", _session->configDir(), "--logfile", "-", "--logflush"});
        // The second command may only be started once the first instance is up. This line in its
        // log shows that it is; without the wait the set-up could win the race and succeed.
        QVERIFY(_session->waitForOutput(running, "Arguments:"));
        const Outcome outcome = runProgram(*_session, setupArguments());
        QCOMPARE(outcome.exitCode, 1);
        // The process id is compared too, so the message must point to the instance started above.
        QVERIFY2(outcome.output.contains("Vantora is already running for this user (pid "
                                         + QByteArray::number(running->processId()) + "); stop it first"),
                 outcome.output.constData());
        QVERIFY(_server->requests().isEmpty());
        QVERIFY(running->state() == QProcess::Running);
        running->terminate();
        QVERIFY(running->waitForFinished(10000));
        // Checked after the instance has ended, so an account written on its way out would be
        // noticed as well.
        QVERIFY(!hasAccount());
    }
};

// Creates a QCoreApplication, which provides the event loop for the server and the signal spies
// without needing a display. The moc file is included below because the Q_OBJECT class is defined
// in this source file.
QTEST_GUILESS_MAIN(TestAccountSetup)
#include "testaccountsetup.moc"
