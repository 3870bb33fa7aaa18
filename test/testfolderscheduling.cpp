// SPDX-License-Identifier: GPL-2.0-or-later
#include "folderman.h"
#include "recordingprocessrunner.h"

#include <QCoreApplication>
#include <QTest>

using namespace SKV;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

using OptionalRun = std::optional<FolderMan::LastRun>;
Q_DECLARE_METATYPE(OptionalRun)
Q_DECLARE_METATYPE(milliseconds)

class TestFolderScheduling : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void delay_data()
    {
        QTest::addColumn<OptionalRun>("lastRun");
        QTest::addColumn<milliseconds>("delay");

        auto run = [](milliseconds duration, milliseconds since = 0ms) {
            return OptionalRun(FolderMan::LastRun{since, duration});
        };
        QTest::newRow("10 s run") << run(10000ms) << 5000ms;
        QTest::newRow("1 s run") << run(1000ms) << 1581ms;
        QTest::newRow("1 min run") << run(60000ms) << 12247ms;
        QTest::newRow("1 h run is capped") << run(3600000ms) << 60000ms;
        QTest::newRow("empty run") << run(0ms) << 100ms;
        QTest::newRow("no last folder") << OptionalRun() << 100ms;
        QTest::newRow("part of the pause passed") << run(10000ms, 3000ms) << 2000ms;
        QTest::newRow("pause already passed") << run(10000ms, 20000ms) << 1ms;
        QTest::newRow("pause passed exactly") << run(10000ms, 5000ms) << 1ms;
    }

    void delay()
    {
        QFETCH(OptionalRun, lastRun);
        QFETCH(milliseconds, delay);
        QCOMPARE(FolderMan::scheduledSyncDelay(lastRun).count(), delay.count());
    }

    void restartLeavesOutAccountSetUp_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("restart");

        const QString program = QStringLiteral("/usr/bin/Vantora");
        QTest::newRow("plain") << QStringList{program, "--logdebug", "--confdir", "/c"}
                               << QStringList{program, "--logdebug", "--confdir", "/c"};
        QTest::newRow("set-up with values")
            << QStringList{program, "--serverurl", "https://s", "--userid", "u", "--apppassword", "secret",
                           "--localdirpath", "/l", "--remotedirpath", "/r", "--isvfsenabled", "1", "--background"}
            << QStringList{program, "--background"};
        QTest::newRow("option without value") << QStringList{program, "--userid", "--apppassword", "secret", "--logdebug"}
                                              << QStringList{program, "--logdebug"};
        QTest::newRow("option at the end") << QStringList{program, "--logdebug", "--apppassword"}
                                           << QStringList{program, "--logdebug"};
    }

    void restartLeavesOutAccountSetUp()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, restart);
        QCOMPARE(FolderMan::restartArguments(arguments), restart);
    }

    void restartStartsTheProgramDetached()
    {
        Test::RecordingProcessRunner runner;
        FolderMan manager;
        manager.restartApplication();
        QCOMPARE(runner.calls().size(), 1);
        const auto call = runner.calls().first();
        QVERIFY(call.detached);
        QCOMPARE(call.program, QCoreApplication::applicationFilePath());
        QCOMPARE(call.arguments, QCoreApplication::arguments().mid(1));
    }
};

QTEST_GUILESS_MAIN(TestFolderScheduling)
#include "testfolderscheduling.moc"
