// SPDX-License-Identifier: GPL-2.0-or-later
#include "logger.h"

#include "scopedsetting.h"
#include "testutils.h"

#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <thread>
#include <unistd.h>

using namespace SKV;

namespace {

// The last newline is cut off first, since splitting would otherwise add an empty entry: "a\nb\n"
// gives two lines. An empty or missing text still gives one entry, an empty string, and not an
// empty list.
QStringList fileLines(const QString &path)
{
    QString text = QString::fromUtf8(Test::readFile(path));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}

// Unpacks with the external zcat program. A missing program, a time-out and a non-zero exit all
// give an empty array, so a failure looks like an empty file. Callers compare with text that is
// not empty, so they notice either way.
QByteArray zcat(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("zcat"), { path });
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

// Local time in the form that starts a log file's name, for example "20240305_1407". Upper-case MM
// is the month and lower-case mm the minute.
QString minutePrefix()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmm"));
}

// A log file that exists before the rotation. Its age is applied as a modification time that many
// hours in the past.
struct Fixture
{
    QString name; // "%now" stands for the current minute
    int ageHours;
};

} // namespace

// Lets the vector be stored in a QVariant, as a test data column requires. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(QVector<Fixture>)

class TestLogger : public QObject
{
    Q_OBJECT
    Logger *_logger = nullptr;
    // Shared by all tests of this class, so each test picks its own file name in it. Tests that
    // count or list files use a directory of their own instead.
    QTemporaryDir _dir;

private Q_SLOTS:
    // The tests work on the one Logger of this process, and state such as its line counter runs on
    // from test to test. Where a fresh process, or the end of one, is the point, they start the
    // LOG_TEST_HELPER program and examine the files or output it leaves behind.
    void initTestCase()
    {
        _logger = Logger::instance();
        QVERIFY(_dir.isValid());
    }

    // Logging is stopped before the wait, so that a compression started by an earlier rotation is
    // finished before the next test begins.
    void cleanup()
    {
        _logger->setLogFile(QString());
        _logger->setLogDir(QString());
        _logger->setLogExpire(0);
        _logger->waitForCompression();
    }

    // The first rotation of a process, so it runs in a fresh child.
    void firstRotationOfProcess_data()
    {
        // expectedGone and expectedKept refer to the plain names. A compressed file is therefore
        // listed as gone, because only its ".gz" version remains.
        QTest::addColumn<QVector<Fixture>>("fixtures");
        QTest::addColumn<int>("expireHours");
        QTest::addColumn<QString>("expectedNewName");
        QTest::addColumn<QString>("expectedCompressed");
        QTest::addColumn<QStringList>("expectedGone");
        QTest::addColumn<QStringList>("expectedKept");

        // File 0 of this minute exists, so the new log gets number 1. The 9 of the other file does
        // not count, as it does not belong to this minute. With an expiry of 0 that file stays,
        // although it is ten hours old.
        QTest::newRow("newest old log compressed, no expiry")
            << QVector<Fixture> { { "x_skarvel.log.9", 10 }, { "%now_corvane.log.0", 0 } } << 0
            << "%now_corvane.log.1"
            << "%now_corvane.log.0" << QStringList { "%now_corvane.log.0" } << QStringList { "x_skarvel.log.9" };
        // With an expiry of one hour both files aged ten hours are deleted. Number 4 is still
        // taken into account, so the new file is 5 and not 2, and an old number is not used again
        // at once.
        QTest::newRow("expired file deleted but still counted")
            << QVector<Fixture> { { "x_skarvel.log.9", 10 }, { "%now_corvane.log.4", 10 }, { "%now_corvane.log.1", 0 } }
            << 1 << "%now_corvane.log.5" << QString()
            << QStringList { "x_skarvel.log.9", "%now_corvane.log.4" } << QStringList { "%now_corvane.log.1" };
        // The newest old log already ends in ".gz", so nothing is compressed; the older plain file
        // is not picked in its place. No file of the current minute exists, so numbering starts at
        // 0.
        QTest::newRow("newest already compressed")
            << QVector<Fixture> { { "20000101_0000_corvane.log.0", 0 }, { "20000101_0000_corvane.log.1.gz", 0 } } << 0
            << "%now_corvane.log.0" << QString() << QStringList()
            << QStringList { "20000101_0000_corvane.log.0", "20000101_0000_corvane.log.1.gz" };
    }
    void firstRotationOfProcess()
    {
        QFETCH(QVector<Fixture>, fixtures);
        QFETCH(int, expireHours);
        QFETCH(QString, expectedNewName);
        QFETCH(QString, expectedCompressed);
        QFETCH(QStringList, expectedGone);
        QFETCH(QStringList, expectedKept);

        // A minute may turn during the run; then the names no longer agree and it runs again.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Taken before the files are made and compared again after the helper has ended. If
            // both agree, the helper saw the same minute in its file names.
            const QString now = minutePrefix();
            // Takes the name by value because replace() changes the string in place, and the
            // expected names are needed unchanged for a second attempt.
            const auto expand = [&now](QString name) { return name.replace(QLatin1String("%now"), now); };
            QTemporaryDir dir;
            for (const Fixture &fixture : fixtures) {
                const QString path = dir.filePath(expand(fixture.name));
                // The content uses the name before "%now" is replaced, so the check on the
                // compressed file can compare with the same fixed text.
                QVERIFY(Test::writeFile(path, "content of " + fixture.name.toUtf8() + '\n'));
                QFile file(path);
                QVERIFY(file.open(QIODevice::ReadWrite));
                // Set after the content is written, since writing would move the time back to now.
                // Changing it needs an open file, and opening for reading and writing does not
                // truncate it.
                QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600 * fixture.ageHours),
                    QFileDevice::FileModificationTime));
            }

            QProcess helper;
            // The helper gets a mode, the folder and the expiry in hours, and prints the path of
            // the log it opened. The macro has to expand to a string literal, because
            // QStringLiteral accepts nothing else.
            helper.start(QStringLiteral(LOG_TEST_HELPER),
                { QStringLiteral("rotate"), dir.path(), QString::number(expireHours) });
            QVERIFY(helper.waitForFinished(10000));
            QCOMPARE(helper.exitCode(), 0);
            const QString newLog = QString::fromUtf8(helper.readAllStandardOutput()).trimmed();
            if (now != minutePrefix())
                continue;

            QCOMPARE(newLog, dir.filePath(expand(expectedNewName)));
            QVERIFY(QFile::exists(newLog));
            for (const QString &gone : expectedGone)
                QVERIFY2(!QFile::exists(dir.filePath(expand(gone))), qPrintable(gone));
            for (const QString &kept : expectedKept)
                QVERIFY2(QFile::exists(dir.filePath(expand(kept))), qPrintable(kept));
            if (!expectedCompressed.isEmpty()) {
                QCOMPARE(zcat(dir.filePath(expand(expectedCompressed)) + QLatin1String(".gz")),
                    "content of " + expectedCompressed.toUtf8() + '\n');
            }
            return;
        }
        QFAIL("the minute turned twice");
    }

    void rotationByLineCount()
    {
        QTemporaryDir dir;
        _logger->setLogDir(dir.path());
        _logger->enterNextLogFile();
        const QString first = _logger->logFile();
        QVERIFY(_logger->isLoggingToFile());

        int written = 0;
        // The bound ends the loop if no rotation happens. Normally it stops earlier, at a point
        // that depends on how many lines earlier tests have logged.
        while (_logger->logFile() == first && written <= 50001)
            qInfo("rotation line %d", ++written);
        QVERIFY(_logger->logFile() != first);
        qInfo("rotation line %d", ++written);
        _logger->setLogFile(QString());
        _logger->waitForCompression();

        QVERIFY(!QFile::exists(first));
        const QStringList old = QString::fromUtf8(zcat(first + QLatin1String(".gz"))).split(QLatin1Char('\n'),
            Qt::SkipEmptyParts);
        // An upper bound and not an exact number, because the line counter may already have been
        // running when this file was opened.
        QVERIFY(old.size() <= 50000);
        QVERIFY2(old.last().endsWith(QStringLiteral("rotation line %1").arg(written - 2)), qPrintable(old.last()));
        // logFile() still returns the last path after logging has stopped. That last file is not
        // compressed, so it can be read directly.
        const QStringList next = fileLines(_logger->logFile());
        QCOMPARE(next.size(), 2);
        QVERIFY(next.at(0).endsWith(QStringLiteral(":\trotation line %1").arg(written - 1)));
        QVERIFY(next.at(1).endsWith(QStringLiteral(":\trotation line %1").arg(written)));
    }

    // A message given as UTF-8 is written as the same text through Qt would be, and a listener
    // hears the same line.
    void utf8MessageReadsLikeText_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("info") << int(QtInfoMsg);
        QTest::newRow("warning") << int(QtWarningMsg);
        QTest::newRow("debug") << int(QtDebugMsg);
    }
    void utf8MessageReadsLikeText()
    {
        QFETCH(int, type);
        const QString path = _dir.filePath(QStringLiteral("utf8.log"));
        _logger->setLogFile(path);
        QSignalSpy heard(_logger, &Logger::logWindowLog);
        const QMessageLogContext context("src/libsync/some file.cpp", 42, "void f(int)", "corvane.test.utf8");
        // Contains characters of two, three and four bytes in UTF-8, as well as quotes and a tab.
        // This shows up any mix-up of byte and character counts and any escaping.
        const QString message = QStringLiteral("caf\u00e9 \u4e2d \U0001F600 \"q\"\tend");
        const QByteArray utf8 = message.toUtf8();
        // The same message takes both ways into the logger: as text through Qt's message handler,
        // then as UTF-8 bytes directly. Type and context are equal, so the two lines may differ
        // only in their time.
        qt_message_output(QtMsgType(type), context, message);
        _logger->doLogUtf8(QtMsgType(type), context, utf8.constData(), utf8.size());
        _logger->setLogFile(QString());

        // The head starts with the time to the millisecond, which may differ.
        const int timeSize = int(qstrlen("yyyy-MM-dd hh:mm:ss:zzz"));
        const QByteArray written = Test::readFile(path);
        const QList<QByteArray> lines = written.split('\n');
        // Two lines plus the empty piece after the last newline. All rows use the same path, so
        // this also requires that opening the file starts it anew.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.last().isEmpty());
        QVERIFY2(lines.first().endsWith("]:\t" + utf8), lines.first().constData());
        QCOMPARE(lines.at(1).mid(timeSize), lines.first().mid(timeSize));
        QCOMPARE(heard.size(), 2);
        QCOMPARE(heard.at(1).at(0).toString().mid(timeSize), heard.at(0).at(0).toString().mid(timeSize));
        QCOMPARE(heard.at(0).at(0).toString().toUtf8(), lines.first());
    }

    // Lines given as UTF-8 and as text go out in the order logged and both count towards the
    // line limit of a file.
    void utf8AndTextLinesShareOrderAndRotation()
    {
        QTemporaryDir dir;
        _logger->setLogDir(dir.path());
        _logger->enterNextLogFile();
        const QString first = _logger->logFile();
        const QMessageLogContext context("file.cpp", 7, "void g()", "corvane.test.utf8");
        int written = 0;
        // Odd numbers go in as UTF-8 and even ones as text, so a line's number tells which way it
        // came. The file may change in the middle of a pair.
        const auto logPair = [&] {
            const QByteArray utf8 = "utf8 line " + QByteArray::number(++written);
            _logger->doLogUtf8(QtInfoMsg, context, utf8.constData(), utf8.size());
            qt_message_output(QtInfoMsg, context, QStringLiteral("text line %1").arg(++written));
        };
        // The line counter runs on from earlier tests: the second file is the first whole one.
        while (_logger->logFile() == first)
            logPair();
        const QString second = _logger->logFile();
        while (_logger->logFile() == second)
            logPair();
        _logger->setLogFile(QString());
        _logger->waitForCompression();

        const auto linesOf = [](const QByteArray &text) { return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts); };
        const QStringList lines = linesOf(zcat(first + QLatin1String(".gz"))) + linesOf(zcat(second + QLatin1String(".gz")))
            + linesOf(Test::readFile(_logger->logFile()));
        // The second file was opened by a rotation and closed by the next one, so it must hold
        // exactly the limit. If one of the two kinds were not counted, it would hold more.
        QCOMPARE(linesOf(zcat(second + QLatin1String(".gz"))).size(), 50000);
        QCOMPARE(lines.size(), written);
        for (int i = 0; i < written; ++i) {
            const QString expected = QStringLiteral(" [ info corvane.test.utf8 file.cpp:7 ]:\t%1 line %2")
                                         .arg(QLatin1String(i % 2 ? "text" : "utf8"))
                                         .arg(i + 1);
            QVERIFY2(lines.at(i).endsWith(expected), qPrintable(lines.at(i)));
        }
    }

    void fixedFileKeepsWritingPastLineLimit()
    {
        const QString path = _dir.filePath(QStringLiteral("fixed.log"));
        _logger->setLogFile(path);
        // Ten more than the 50000 lines at which a log in a folder changes files. A file chosen by
        // name has to take them all.
        const int count = 50010;
        for (int i = 1; i <= count; ++i)
            qInfo("fixed line %d", i);
        QVERIFY(_logger->isLoggingToFile());
        _logger->setLogFile(QString());

        const QStringList lines = fileLines(path);
        QCOMPARE(lines.size(), count);
        QVERIFY(lines.first().endsWith(QLatin1String(":\tfixed line 1")));
        QVERIFY(lines.last().endsWith(QStringLiteral(":\tfixed line %1").arg(count)));
    }

    void concurrentThreadsKeepLinesWhole()
    {
        const QString path = _dir.filePath(QStringLiteral("threads.log"));
        _logger->setLogFile(path);
        const int threads = 8;
        const int perThread = 2000;
        const QByteArray payload(60, 'x');
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            // The thread number is captured by value because the loop variable changes. The
            // payload can be captured by reference since all threads are joined before it goes out
            // of scope. perThread needs no capture, as it is a compile-time constant.
            workers.emplace_back([t, &payload] {
                for (int i = 0; i < perThread; ++i)
                    qInfo("thread %d line %d %s", t, i, payload.constData());
            });
        }
        for (std::thread &worker : workers)
            worker.join();
        // Closes the file after the last thread has ended, so that everything logged is in it when
        // it is read.
        _logger->setLogFile(QString());

        // The pattern covers the whole line from start to end, so text from another thread in the
        // middle of a line makes it fail. It allows one digit for the thread, which is enough for
        // numbers 0 to 7.
        static const QRegularExpression line(QStringLiteral(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} \[ info default .*\]:\tthread (\d) line (\d+) x{60}$)"));
        QVector<int> next(threads, 0);
        for (const QString &text : fileLines(path)) {
            const QRegularExpressionMatch match = line.match(text);
            QVERIFY2(match.hasMatch(), qPrintable(text));
            const int t = match.captured(1).toInt();
            // Each thread's lines must be numbered 0, 1, 2 and so on without a gap. How the
            // threads are interleaved does not matter.
            QCOMPARE(match.captured(2).toInt(), next[t]++);
        }
        // Catches lines missing at the end, which the check inside the loop cannot see.
        QCOMPARE(next, QVector<int>(threads, perThread));
    }

    // Far more text than the queue holds, so loggers also wait for the writer; the line limit
    // is crossed on the way, so lines go into more than one file.
    void manyThreadsAcrossRotationKeepEveryLineInOrder()
    {
        QTemporaryDir dir;
        _logger->setLogDir(dir.path());
        _logger->enterNextLogFile();
        const int threads = 8;
        // Eight threads with 8000 lines each make 64000, more than the 50000 that fit into one
        // file, so at least one rotation happens while the threads are logging.
        const int perThread = 8000;
        const QByteArray payload(200, 'y');
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([t, &payload] {
                for (int i = 0; i < perThread; ++i)
                    qInfo("worker %d line %d %s", t, i, payload.constData());
            });
        }
        for (std::thread &worker : workers)
            worker.join();
        _logger->setLogFile(QString());
        _logger->waitForCompression();

        // Names start with the minute, followed by the file number, so sorting them gives the
        // order in which the files were written.
        const QStringList files = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
        QVERIFY2(files.size() >= 2, qPrintable(files.join(QLatin1Char(' '))));
        static const QRegularExpression line(QStringLiteral(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} \[ info default .*\]:\tworker (\d) line (\d+) y{200}$)"));
        QVector<int> next(threads, 0);
        for (const QString &name : files) {
            const QString path = dir.filePath(name);
            const bool compressed = name.endsWith(QLatin1String(".gz"));
            // Every file except the last was closed by a rotation and must have been compressed by
            // now.
            QVERIFY2(compressed || name == files.last(), qPrintable(name));
            QString text = QString::fromUtf8(compressed ? zcat(path) : Test::readFile(path));
            QVERIFY(text.endsWith(QLatin1Char('\n')));
            text.chop(1);
            const QStringList lines = text.split(QLatin1Char('\n'));
            QVERIFY(lines.size() <= 50000);
            for (const QString &entry : lines) {
                const QRegularExpressionMatch match = line.match(entry);
                QVERIFY2(match.hasMatch(), qPrintable(entry));
                const int t = match.captured(1).toInt();
                // The counters run on from file to file, so a line lost, doubled or moved at a
                // change of file shows up here.
                QCOMPARE(match.captured(2).toInt(), next[t]++);
            }
        }
        QCOMPARE(next, QVector<int>(threads, perThread));
    }

    void normalExitWritesEveryQueuedLine()
    {
        const QString logPath = _dir.filePath(QStringLiteral("exit.log"));
        const int count = 100000;
        QProcess helper;
        helper.start(QStringLiteral(LOG_TEST_HELPER), { QStringLiteral("exit"), logPath, QString::number(count) });
        QVERIFY(helper.waitForFinished(30000));
        QCOMPARE(helper.exitCode(), 0);
        // The test does nothing to flush the log; it only waits for the process to end. All 100000
        // lines must be there, so the helper has to write out its queue on a normal exit.
        const QStringList logged = fileLines(logPath);
        QCOMPARE(logged.size(), count);
        QVERIFY2(logged.last().endsWith(QStringLiteral(":\texit line %1").arg(count)), qPrintable(logged.last()));
    }

    void fatalMessageWritesCrashLog()
    {
        const QString logPath = _dir.filePath(QStringLiteral("fatal.log"));
        // The path is worked out in this process, and the helper must arrive at the same one. An
        // old crash log is removed first, so that it cannot be mistaken for the new one.
        const QString crashLog = Logger::crashLogFilePath();
        QVERIFY(!crashLog.isEmpty());
        QFile::remove(crashLog);

        QProcess helper;
        helper.start(QStringLiteral(LOG_TEST_HELPER), { QStringLiteral("fatal"), logPath });
        QVERIFY(helper.waitForFinished(10000));
        // Depending on the platform, a fatal message shows as a crash or as a non-zero exit code,
        // so either is accepted.
        QVERIFY(helper.exitStatus() == QProcess::CrashExit || helper.exitCode() != 0);

        const QStringList crash = fileLines(crashLog);
        QCOMPARE(crash.size(), 20);
        for (int i = 0; i < 19; ++i)
            QVERIFY2(crash.at(i).endsWith(QStringLiteral(":\tcrash line %1").arg(12 + i)), qPrintable(crash.at(i)));
        QVERIFY(crash.last().contains(QLatin1String("[ fatal default")));
        QVERIFY(crash.last().endsWith(QLatin1String(":\tfatal end")));
        // The mask selects the permission bits for the group and for others; all of them must be
        // clear.
        QCOMPARE(QFile::permissions(crashLog) & 0x0077, QFileDevice::Permissions());

        const QStringList logged = fileLines(logPath);
        QCOMPARE(logged.size(), 31);
        QCOMPARE(logged.last(), crash.last());
    }

    void dashLogsToStandardOutput()
    {
        QProcess helper;
        helper.start(QStringLiteral(LOG_TEST_HELPER), { QStringLiteral("stdout") });
        QVERIFY(helper.waitForFinished(10000));
        QCOMPARE(helper.exitCode(), 0);
        const QString output = QString::fromUtf8(helper.readAllStandardOutput());
        // Only the end of the output is compared, since the line starts with the time and the
        // context.
        QVERIFY2(output.endsWith(QLatin1String("]:\tto standard output\n")), qPrintable(output));
    }

    void privateFolderRefusesUnsafePlaces()
    {
        QTemporaryDir shared;
        // Points the process's temporary directory at a fresh folder for as long as this object
        // lives, so the real private folder is not touched.
        const auto tmp = Test::scopedEnvironment("TMPDIR", QFile::encodeName(shared.path()));
        const QString expected = shared.filePath(QStringLiteral("Vantora-%1").arg(::getuid()));

        QTemporaryDir elsewhere;
        // A symbolic link at the expected place is refused, even though it leads to an existing
        // directory. Both the folder path and the crash log path then come back empty.
        QVERIFY(QFile::link(elsewhere.path(), expected));
        QCOMPARE(Logger::privateTempFolderPath(), QString());
        QVERIFY(Logger::crashLogFilePath().isEmpty());

        // Removes the link itself, not the directory it points to, and makes room for a real one.
        QVERIFY(QFile::remove(expected));
        QVERIFY(QDir().mkdir(expected));
        // Gives the group and others read and execute rights on purpose. Asking for the path must
        // then accept the folder and take those rights away.
        QVERIFY(QFile::setPermissions(expected, QFileDevice::Permissions(0x7755)));
        QCOMPARE(Logger::privateTempFolderPath(), expected);
        QCOMPARE(QFile::permissions(expected) & 0x0077, QFileDevice::Permissions());
    }

    void unwritableLogFileReachesGuiWithoutDeadlock()
    {
        int received = 0;
        // A receiver that logs while being told about the failure must not block.
        const auto connection = connect(_logger, &Logger::guiMessage, this, [&received](const QString &title, const QString &) {
            qWarning() << "notice shown:" << title;
            ++received;
        });
        QSignalSpy spy(_logger, &Logger::guiMessage);
        // The parent folders do not exist, so the file cannot be opened.
        const QString path = _dir.filePath(QStringLiteral("missing/folder/x.log"));
        _logger->setLogFile(path);
        // The handler refers to a local variable, so it is disconnected before the checks, any of
        // which may leave the function early.
        disconnect(connection);

        QCOMPARE(received, 1);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Error"));
        QVERIFY(spy.at(0).at(1).toString().contains(path));
        QVERIFY(!_logger->isLoggingToFile());
    }

    void debugRuleComesAndGoes()
    {
        // Debug output is off for this category by default, so only the logger's debug rule can
        // turn it on. The other category is on by default and is turned off by the rule set below,
        // which must hold whichever way the debug switch is set.
        QLoggingCategory corvane("corvane.test.rules", QtInfoMsg);
        QLoggingCategory other("other.test.rules");
        _logger->setLogRules({ QStringLiteral("other.test.rules.debug=false") });
        QVERIFY(!corvane.isDebugEnabled());

        _logger->setLogDebug(true);
        QVERIFY(corvane.isDebugEnabled());
        QVERIFY(!other.isDebugEnabled());

        _logger->setLogDebug(false);
        QVERIFY(!corvane.isDebugEnabled());
        QVERIFY(!other.isDebugEnabled());
        // cleanup() does not reset the rules, so they are cleared here.
        _logger->setLogRules({});
    }

    void temporaryFolderMode()
    {
        _logger->disableTemporaryFolderLogDir();
        QVERIFY(!_logger->isLoggingToFile());

        _logger->setupTemporaryFolderLogDir();
        QVERIFY(_logger->isLoggingToTemporaryFolder());
        QCOMPARE(_logger->logDir(), _logger->temporaryFolderLogDirPath());
        QVERIFY(_logger->logDir().startsWith(Logger::privateTempFolderPath() + QLatin1Char('/')));
        QVERIFY(_logger->logDebug());
        _logger->enterNextLogFile();
        QVERIFY(_logger->isLoggingToFile());
        // Kept because the log folder is reset below, while the compressed file still has to be
        // found by its name.
        const QString written = _logger->logFile();
        QCOMPARE(QFile::permissions(written) & 0x0077, QFileDevice::Permissions());
        qInfo("into the temporary folder");

        _logger->disableTemporaryFolderLogDir();
        _logger->waitForCompression();
        QVERIFY(!_logger->isLoggingToFile());
        QVERIFY(_logger->logDir().isEmpty());
        QVERIFY(!_logger->logDebug());
        // Unlike setLogFile() with an empty name, which leaves the last file as plain text,
        // leaving the temporary folder mode compresses the current file too. The wait above makes
        // sure that it is complete.
        QVERIFY(zcat(written + QLatin1String(".gz")).contains("into the temporary folder"));
    }
};

QTEST_GUILESS_MAIN(TestLogger)
#include "testlogger.moc"
