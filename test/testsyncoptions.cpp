// SPDX-License-Identifier: GPL-2.0-or-later
#include "syncoptions.h"

#include <QProcess>
#include <QTest>

using namespace SKV;

namespace {

// Runs the helper with only the given SKARVEL_ switches set; its output, or a null string
// when it failed.
QString runHelper(const QStringList &args, const QStringList &switches)
{
    // The child starts from the full system environment because it still needs things such as
    // library paths. SKARVEL_ variables set in the developer's shell are then taken out, so a row
    // sees just the switches it names.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // keys() returns a list of its own, so removing entries from env inside the loop does not
    // disturb the iteration.
    for (const QString &name : env.keys()) {
        if (name.startsWith(QLatin1String("SKARVEL_")))
            env.remove(name);
    }
    // The text is cut at the first '='. "SKARVEL_CHUNK_SIZE=" therefore becomes a variable that
    // exists with an empty value, which the "chunk empty" row relies on, and a further '=' would
    // stay part of the value.
    for (const QString &assignment : switches)
        env.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
    QProcess helper;
    helper.setProcessEnvironment(env);
    helper.start(QStringLiteral(SYNC_OPTIONS_HELPER), args);
    // A helper that cannot start, runs longer than ten seconds, crashes or exits with a non-zero
    // code yields the null string. Callers can so tell a failure from output that is merely empty.
    if (!helper.waitForFinished(10000) || helper.exitStatus() != QProcess::NormalExit || helper.exitCode() != 0)
        return QString();
    return QString::fromUtf8(helper.readAllStandardOutput());
}

} // namespace

// Cases that depend on the environment go through runHelper(), so the switches are set for a child
// process and leave this one alone. The other cases build a SyncOptions here and look at its
// fields directly.
class TestSyncOptions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void defaults()
    {
        const SyncOptions options;
        QCOMPARE(options._newBigFolderSizeLimit, qint64(-1));
        QVERIFY(!options._confirmExternalStorage);
        QVERIFY(!options._moveToTrash);
        QVERIFY(options._vfs);
        QCOMPARE(options._vfs->mode(), Vfs::Off);
        QVERIFY(!options._vfs->parent());
        QCOMPARE(options._chunkSize, qint64(10000000));
        QCOMPARE(options._minChunkSize, qint64(1000000));
        QCOMPARE(options._maxChunkSize, qint64(1000000000));
        QCOMPARE(options._targetChunkUploadDuration, std::chrono::milliseconds(60000));
        QCOMPARE(options._parallelJobs, 6);
        QVERIFY(!options.fileRegex().isValid());

        // Copies share the virtual-file implementation.
        const SyncOptions copy = options;
        QCOMPARE(copy._vfs.data(), options._vfs.data());
    }

    void environment_data()
    {
        QTest::addColumn<QStringList>("switches");
        // One line of five numbers separated by spaces, as the helper prints it. The line break at
        // its end is added by environment().
        QTest::addColumn<QString>("expected"); // chunk, min, max, target duration, parallel jobs

        QTest::newRow("none") << QStringList() << "10000000 1000000 1000000000 60000 6";
        QTest::newRow("chunk size") << QStringList { "SKARVEL_CHUNK_SIZE=5000000" } << "5000000 1000000 1000000000 60000 6";
        QTest::newRow("small chunk lowers minimum") << QStringList { "SKARVEL_CHUNK_SIZE=500000" }
                                                    << "500000 500000 1000000000 60000 6";
        QTest::newRow("big chunk raises maximum") << QStringList { "SKARVEL_CHUNK_SIZE=2000000000" }
                                                  << "2000000000 1000000 2000000000 60000 6";
        QTest::newRow("chunk not a number") << QStringList { "SKARVEL_CHUNK_SIZE=big" } << "10000000 1000000 1000000000 60000 6";
        QTest::newRow("chunk zero") << QStringList { "SKARVEL_CHUNK_SIZE=0" } << "10000000 1000000 1000000000 60000 6";
        QTest::newRow("chunk empty") << QStringList { "SKARVEL_CHUNK_SIZE=" } << "10000000 1000000 1000000000 60000 6";
        // The chunk size keeps its default of 10000000, which is above the requested maximum of
        // 8000000, so the maximum is raised to 10000000. The minimum of 2000000 lies below the
        // chunk size and stays.
        QTest::newRow("bounds") << QStringList { "SKARVEL_MIN_CHUNK_SIZE=2000000", "SKARVEL_MAX_CHUNK_SIZE=8000000" }
                                << "10000000 2000000 10000000 60000 6";
        QTest::newRow("zero bound") << QStringList { "SKARVEL_MIN_CHUNK_SIZE=0" } << "10000000 1000000 1000000000 60000 6";
        QTest::newRow("target duration") << QStringList { "SKARVEL_TARGET_CHUNK_UPLOAD_DURATION=120000" }
                                         << "10000000 1000000 1000000000 120000 6";
        QTest::newRow("adaptation off") << QStringList { "SKARVEL_TARGET_CHUNK_UPLOAD_DURATION=0" }
                                        << "10000000 1000000 1000000000 0 6";
        // Text that is no number gives 0 here, the same result as switching the adaptation off.
        // The chunk size and the parallel jobs fall back to their defaults instead.
        QTest::newRow("target not a number") << QStringList { "SKARVEL_TARGET_CHUNK_UPLOAD_DURATION=slow" }
                                             << "10000000 1000000 1000000000 0 6";
        QTest::newRow("parallel") << QStringList { "SKARVEL_MAX_PARALLEL=20" } << "10000000 1000000 1000000000 60000 20";
        QTest::newRow("parallel zero") << QStringList { "SKARVEL_MAX_PARALLEL=0" } << "10000000 1000000 1000000000 60000 6";
        QTest::newRow("parallel negative") << QStringList { "SKARVEL_MAX_PARALLEL=-3" } << "10000000 1000000 1000000000 60000 6";
        QTest::newRow("parallel text") << QStringList { "SKARVEL_MAX_PARALLEL=many" } << "10000000 1000000 1000000000 60000 6";
    }
    void environment()
    {
        QFETCH(QStringList, switches);
        QFETCH(QString, expected);
        // A failed helper returns a null string, which cannot equal an expected text that ends in
        // a line break, so the row fails without a check of its own.
        QCOMPARE(runHelper({ "options" }, switches), expected + '\n');
    }

    void verifyChunkSizes_data()
    {
        QTest::addColumn<qint64>("chunk");
        QTest::addColumn<qint64>("min");
        QTest::addColumn<qint64>("max");
        QTest::addColumn<qint64>("expectedMin");
        QTest::addColumn<qint64>("expectedMax");
        QTest::newRow("within") << qint64(5) << qint64(1) << qint64(10) << qint64(1) << qint64(10);
        QTest::newRow("below minimum") << qint64(5) << qint64(8) << qint64(10) << qint64(5) << qint64(10);
        QTest::newRow("above maximum") << qint64(50) << qint64(1) << qint64(10) << qint64(1) << qint64(50);
        // A chunk size of 0 drags the minimum down to 0 as well. The environment rows do not get
        // there, since a zero switch leaves the default in place.
        QTest::newRow("zero") << qint64(0) << qint64(1) << qint64(10) << qint64(0) << qint64(10);
    }
    // The chunk size wins over its bounds: it must come out unchanged while the bounds move to
    // include it. With chunk 5, minimum 8 and maximum 10 the minimum drops to 5; with chunk 50 and
    // maximum 10 the maximum rises to 50.
    void verifyChunkSizes()
    {
        QFETCH(qint64, chunk);
        QFETCH(qint64, min);
        QFETCH(qint64, max);
        SyncOptions options;
        options._chunkSize = chunk;
        options._minChunkSize = min;
        options._maxChunkSize = max;
        options.verifyChunkSizes();
        QCOMPARE(options._chunkSize, chunk);
        // QTEST compares the value with the named column of the current row, so the expected
        // bounds need no QFETCH.
        QTEST(options._minChunkSize, "expectedMin");
        QTEST(options._maxChunkSize, "expectedMax");
    }

    void filePattern_data()
    {
        QTest::addColumn<QString>("casePreserving");
        QTest::addColumn<QString>("pattern");
        // The names from the list in filePattern() that must match, separated by spaces and in the
        // order of that list, because the output is compared as an ordered list.
        QTest::addColumn<QString>("matches");
        QTest::newRow("case-sensitive") << "0" << "a\\.txt" << "a.txt x/a.txt x\\a.txt";
        QTest::newRow("case-preserving") << "1" << "a\\.txt" << "a.txt x/a.txt A.TXT x\\a.txt";
        // An unescaped dot stands for one arbitrary character, so a_txt matches too.
        QTest::newRow("not escaped") << "0" << "a.txt" << "a.txt x/a.txt x\\a.txt a_txt";
        // Every alternative must cover a whole name, not just the first and the last.
        QTest::newRow("alternatives") << "0" << "xa\\.txt|a\\.txt\\.bak" << "xa.txt a.txt.bak";
    }
    void filePattern()
    {
        QFETCH(QString, casePreserving);
        QFETCH(QString, pattern);
        QFETCH(QString, matches);
        // The last two names catch alternatives that are not grouped before anchoring: a start
        // anchor bound to the first alone would accept xa.txt.old, and an end anchor bound to the
        // last alone would accept ba.txt.bak.
        const QStringList paths = { "a.txt", "x/a.txt", "xa.txt", "A.TXT", "a.txt.bak", "x\\a.txt", "a_txt", "xa.txt.old", "ba.txt.bak" };
        const QString output = runHelper(QStringList { "match", pattern } + paths,
                                         { "SKARVEL_TEST_CASE_PRESERVING=" + casePreserving });
        QVERIFY(!output.isNull());
        QCOMPARE(output.split('\n', Qt::SkipEmptyParts), matches.split(' '));
    }

    // Unlike a file pattern, a path pattern is matched against the whole relative path: ".*" runs
    // across the slash in docs/a/readme.md, and "^" rejects the same folder name deeper in the
    // tree.
    void pathPatternSpansFolders()
    {
        SyncOptions options;
        options.setPathPattern("^docs/.*\\.md$");
        QVERIFY(options.fileRegex().isValid());
        QVERIFY(options.fileRegex().match("docs/a/readme.md").hasMatch());
        QVERIFY(!options.fileRegex().match("src/docs/readme.md").hasMatch());
    }
};

QTEST_GUILESS_MAIN(TestSyncOptions)
#include "testsyncoptions.moc"
