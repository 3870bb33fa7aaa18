// SPDX-License-Identifier: GPL-2.0-or-later
// The program's command line at start: every option's hint, the order of the parse, and the
// help text against its golden file.
#include "accountsetupcommandlinemanager.h"
#include "programsession.h"
#include "testutils.h"

#include <QTest>

using SKV::Test::ProgramSession;

// Most cases start the built program as its own process through ProgramSession and judge it by its
// exit code and by what it prints on its two output streams. vfsSwitchWords instead calls the
// AccountSetupCommandLineManager singleton inside the test process. The functions ending in _data
// supply rows, and placeholders such as @file are swapped for real paths once the row's session
// exists.
class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void headlessStartLeavesTheTrayAlone()
    {
        ProgramSession session(QStringLiteral(VANTORA_PROGRAM));
        // With "-" as the log file the log goes to standard output, which is where the headless
        // message can be waited for.
        QProcess *program = session.start({QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--logflush")});
        QVERIFY(session.waitForOutput(program, "running headless without tray window"));
        // Standard error is joined in so that the signal's name is caught on either stream. The
        // wait above comes first, otherwise the text could be absent simply because start-up had
        // not got that far.
        const QByteArray printed = session.output(program) + program->readAllStandardError();
        QVERIFY2(!printed.contains("systemTrayWindowChanged"), printed.constData());
    }

    // Each row holds the part of the message that differs; the closing "Try" line is added by the
    // test itself.
    void badOptionsShowTheirHint_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("hint");

        QTest::newRow("logfile missing") << QStringList{"--logfile"} << QByteArray("Log file not specified");
        // An argument that is itself an option is not taken as the value, so --debug does not
        // become the name of a log file.
        QTest::newRow("logfile followed by option") << QStringList{"--logfile", "--debug"} << QByteArray("Log file not specified");
        QTest::newRow("logdir missing") << QStringList{"--logdir"} << QByteArray("Log dir not specified");
        QTest::newRow("logexpire missing") << QStringList{"--logexpire"} << QByteArray("Log expiration not specified");
        QTest::newRow("confdir missing") << QStringList{"--confdir"} << QByteArray("Path for confdir not specified");
        // The temporary folder does not exist yet when rows are built, so @file marks where the
        // path goes.
        QTest::newRow("confdir is a file") << QStringList{"--confdir", "@file"} << QByteArray("Invalid path passed to --confdir");
        QTest::newRow("overrideserverurl missing") << QStringList{"--overrideserverurl"} << QByteArray("Invalid URL passed to --overrideserverurl");
        QTest::newRow("overrideserverurl other scheme") << QStringList{"--overrideserverurl", "ftp://x.example"} << QByteArray("Invalid URL passed to --overrideserverurl");
        QTest::newRow("overridelocaldir missing") << QStringList{"--overridelocaldir"} << QByteArray("Invalid URL passed to --overridelocaldir");
        QTest::newRow("unknown") << QStringList{"--bogus"} << QByteArray("Unrecognized option '--bogus'");
        // The parse runs from left to right: --bogus is met before -h and wins. The next row shows
        // that --version, unlike -h, does not end the parse.
        QTest::newRow("unknown before help") << QStringList{"--bogus", "-h"} << QByteArray("Unrecognized option '--bogus'");
        QTest::newRow("unknown after version") << QStringList{"--version", "--bogus"} << QByteArray("Unrecognized option '--bogus'");
        QTest::newRow("set-up value missing") << QStringList{"--userid", "--apppassword", "x"} << QByteArray("userid not specified");
        QTest::newRow("set-up value last") << QStringList{"--isvfsenabled"} << QByteArray("isvfsenabled not specified");
        QTest::newRow("vfs switch not a switch") << QStringList{"--isvfsenabled", "maybe"}
                                                 << QByteArray("Invalid value for --isvfsenabled: maybe (expected 1, 0, true, false, yes or no)");
        QTest::newRow("vfs switch another number") << QStringList{"--isvfsenabled", "2"}
                                                   << QByteArray("Invalid value for --isvfsenabled: 2 (expected 1, 0, true, false, yes or no)");
        // Starts with a line break because it follows the reason, which stands on a line of its
        // own.
        const QByteArray usage = "\nUsage: Vantora --serverurl URL --userid USER --apppassword - [--localdirpath DIR] "
                                 "[--remotedirpath PATH] [--isvfsenabled 1]\n(with \"--apppassword -\" the app password "
                                 "is the first line of standard input)";
        // The reason names just the options still missing, in a fixed order: with --userid given,
        // --serverurl and --apppassword remain. The folder is optional, so giving it alone leaves
        // all three to be named.
        QTest::newRow("set-up user only") << QStringList{"--userid", "u"}
                                          << "Setting up an account needs --serverurl, --apppassword as well." + usage;
        QTest::newRow("set-up folder only") << QStringList{"--localdirpath", "/tmp/x"}
                                            << "Setting up an account needs --serverurl, --userid, --apppassword as well." + usage;
        QTest::newRow("set-up empty password line") << QStringList{"--serverurl", "https://x.example", "--userid", "u", "--apppassword", "-"}
                                                    << "The app password is empty." + usage;
        QTest::newRow("server url scheme typo") << QStringList{"--serverurl", "htp://x.example"}
                                                << QByteArray("Not a web address: htp://x.example (expected http://host or https://host)");
        // Parses as an http URL without a host, so a check of the scheme alone would let it
        // through.
        QTest::newRow("server url one slash") << QStringList{"--serverurl", "http:/x.example"}
                                              << QByteArray("Not a web address: http:/x.example (expected http://host or https://host)");
    }

    void badOptionsShowTheirHint()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, hint);
        ProgramSession session(QStringLiteral(VANTORA_PROGRAM));
        const QString file = session.path(QStringLiteral("tmp/plain-file"));
        QVERIFY(SKV::Test::writeFile(file, "x"));
        arguments.replaceInStrings(QStringLiteral("@file"), file);

        const auto result = session.run(arguments);
        QCOMPARE(result.exitCode, 1);
        // Compares the whole stream, so one extra warning on standard error fails the row.
        QCOMPARE(result.standardError, hint + "\nTry 'Vantora --help' for more information\n");
        QVERIFY(result.standardOutput.isEmpty());
    }

    void vfsSwitchWords_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("enabled");
        // The mixed spellings show that upper and lower case do not matter.
        for (const char *word : {"1", "true", "yes", "Yes", "TRUE"})
            QTest::newRow(word) << QString::fromLatin1(word) << true;
        for (const char *word : {"0", "false", "no", "No"})
            QTest::newRow(word) << QString::fromLatin1(word) << false;
    }

    void vfsSwitchWords()
    {
        QFETCH(QString, value);
        QFETCH(bool, enabled);
        // Starts from the opposite, so that a word left unread shows.
        const QStringList arguments{QString::fromLatin1(enabled ? "0" : "1"), value};
        QString error;
        for (const QString &argument : arguments) {
            // The parser gets the option's name separately and takes the value from the iterator,
            // which therefore holds nothing but the value. QListIterator keeps its own shared copy
            // of the list, so the temporary may go.
            QListIterator<QString> it(QStringList{argument});
            QVERIFY(SKV::AccountSetupCommandLineManager::instance()->parseCommandlineOption(QStringLiteral("--isvfsenabled"), it, error));
        }
        QCOMPARE(SKV::AccountSetupCommandLineManager::instance()->isVfsEnabled(), enabled);
        // The singleton outlives the test function; without this the value set here would carry
        // over into the next row.
        SKV::AccountSetupCommandLineManager::destroy();
    }

    // The counterpart of the "unknown before help" row: with -h first, --bogus is not reached and
    // the exit code is 0.
    void helpStopsTheParse()
    {
        ProgramSession session(QStringLiteral(VANTORA_PROGRAM));
        const auto result = session.run({QStringLiteral("-h"), QStringLiteral("--bogus")});
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.standardOutput.startsWith("Vantora version "));
    }

    void helpMatchesGoldenFile()
    {
        ProgramSession session(QStringLiteral(VANTORA_PROGRAM));
        const auto result = session.run({QStringLiteral("--help")});
        QCOMPARE(result.exitCode, 0);
        // Compared byte for byte, so a change to the help text needs the same change in help.txt.
        QCOMPARE(result.standardOutput, SKV::Test::readFile(QStringLiteral(VANTORA_TEST_SOURCE_DIR "/data/app/help.txt")));
    }

    void acceptedOptionsRun_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // A value is present, and that is enough: text that is no number does not stop the start.
        QTest::newRow("logexpire no number") << QStringList{"--logexpire", "abc"};
        QTest::newRow("all flags") << QStringList{"--logflush", "--logdebug", "--debug", "--background", "-l"};
        QTest::newRow("logdir") << QStringList{"--logdir", "@dir"};
    }

    void acceptedOptionsRun()
    {
        QFETCH(QStringList, arguments);
        ProgramSession session(QStringLiteral(VANTORA_PROGRAM));
        arguments.replaceInStrings(QStringLiteral("@dir"), session.path(QStringLiteral("tmp/logs")));
        // --quit comes last, after the options under test have been parsed.
        const auto result = session.run(arguments + QStringList{QStringLiteral("--quit")});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.standardError.contains("Try 'Vantora --help'"), false);
    }

    void logFileDashLogsToStandardOutput()
    {
        ProgramSession session(QStringLiteral(VANTORA_PROGRAM));
        const auto logged = session.run({QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--overrideserverurl"),
                                         QStringLiteral("https://x.example")});
        QCOMPARE(logged.exitCode, 0);
        QVERIFY(logged.standardOutput.contains("Arguments:"));
    }

    void versionPrintsAndEnds()
    {
        ProgramSession session(QStringLiteral(VANTORA_PROGRAM));
        const auto result = session.run({QStringLiteral("--version")});
        QCOMPARE(result.exitCode, 0);
        // The version is written out here and has to be raised together with the program's.
        QVERIFY(result.standardOutput.contains("3.9.0"));
    }
};

// Runs on QCoreApplication, so the test process itself needs no display.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "testcommandline.moc"
