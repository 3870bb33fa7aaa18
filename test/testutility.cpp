// SPDX-License-Identifier: GPL-2.0-or-later
#include "utility.h"

#include "testutils.h"

#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;

namespace {
// Runs the Utility helpers against fixed inputs and compares the exact text, number or path they
// return. Qt Test calls the private slots in turn, and a slot with a matching _data function runs
// once per row, reading its columns back by name with QFETCH. The default locale is state shared
// by the whole process: initTestCase sets it to C, and a test that changes it must put it back, or
// later number formatting changes. File and disk tests work in a QTemporaryDir, which removes its
// content when it goes out of scope.
const QDateTime conflictTime(QDate(2024, 3, 3), QTime(14, 5, 9));
}

class TestUtility : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Digit grouping comes from the locale; most rows use one without it.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    // Both texts are built before the C locale is restored, and the comparisons come last. A
    // failing QCOMPARE returns from the function at once, so comparing earlier could leave the
    // German locale set for the tests that follow.
    void octetsToStringFollowsLocale()
    {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // 1572864 is 1.5 * 1024 * 1024, so the result has a fraction and shows the decimal comma.
        // The 1023 below stays in bytes but is long enough to show the grouping dot.
        const QString text = Utility::octetsToString(1572864);
        const QString grouped = Utility::octetsToString(1023);
        QLocale::setDefault(QLocale::c());
        QCOMPARE(text, QStringLiteral("1,5 MB"));
        QCOMPARE(grouped, QStringLiteral("1.023 B"));
    }

    // Units step by 1024. Bytes and KB are shown whole, while MB and GB keep one decimal for small
    // values.
    void octetsToString_data()
    {
        QTest::addColumn<qint64>("octets");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("below KB") << qint64(1023) << "1023 B";
        QTest::newRow("one KB") << qint64(1024) << "1 KB";
        // 1536 / 1024 is 1.5, which becomes 2 because KB has no decimals.
        QTest::newRow("KB rounds") << qint64(1536) << "2 KB";
        QTest::newRow("MB keeps fraction") << qint64(1572864) << "1.5 MB";
        // 9.95 MB is 10433331.2 bytes, so this is the last whole byte count below it. It must give
        // 9.9 and not round up to 10.
        QTest::newRow("just under 9.95 MB") << qint64(10433331) << "9.9 MB";
        QTest::newRow("ten MB") << qint64(10485760) << "10 MB";
        // About 12.3 MB. Above the threshold the decimal is dropped, unlike in the 1.5 MB row.
        QTest::newRow("MB above threshold") << qint64(12897484) << "12 MB";
        QTest::newRow("GB") << qint64(1610612736) << "1.5 GB";
        // 1024 to the fourth power. GB is the largest unit expected here, so the number grows past
        // 1023 instead of moving to another unit.
        QTest::newRow("large GB") << qint64(1099511627776) << "1024 GB";
    }
    void octetsToString()
    {
        QFETCH(qint64, octets);
        QFETCH(QString, text);
        QCOMPARE(Utility::octetsToString(octets), text);
    }

    void compactFormatDouble_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("precision");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("text");
        // Two decimals give 2.50, and the trailing zero is then cut.
        QTest::newRow("trailing zero") << 2.50 << 2 << "GB" << "2.5 GB";
        // 3.0 loses its zero and the decimal separator with it. With an empty unit, no space may
        // follow the number.
        QTest::newRow("whole") << 3.0 << 1 << QString() << "3";
        // Without decimals the zeros belong to the integer part. Cutting them as in the rows above
        // would turn 100 into 1.
        QTest::newRow("no precision keeps zeros") << 100.0 << 0 << QString() << "100";
        QTest::newRow("rounded") << 1.26 << 1 << "MB" << "1.3 MB";
    }
    void compactFormatDouble()
    {
        QFETCH(double, value);
        QFETCH(int, precision);
        QFETCH(QString, unit);
        QFETCH(QString, text);
        QCOMPARE(Utility::compactFormatDouble(value, precision, unit), text);
    }

    // The helpers take their argument by reference and clamp it in place as well as returning it.
    // The steps build on each other: 5000000000 is first cut to the unsigned 32-bit maximum, and
    // that stored value is then cut to the signed maximum. The last check shows that a value in
    // range passes through unchanged.
    void convertSize()
    {
        quint64 big = 5000000000ULL;
        QCOMPARE(Utility::convertSizeToUint(big), 4294967295U);
        QCOMPARE(big, 4294967295ULL);
        QCOMPARE(Utility::convertSizeToInt(big), 2147483647);
        QCOMPARE(big, 2147483647ULL);
        quint64 small = 12;
        QCOMPARE(Utility::convertSizeToInt(small), 12);
    }

    // text1 is the form with one rounded unit, text2 the form that adds a second, smaller unit.
    // The same input can therefore give different leading numbers in the two columns.
    void durations_data()
    {
        QTest::addColumn<quint64>("msecs");
        QTest::addColumn<QString>("text1");
        QTest::addColumn<QString>("text2");
        QTest::newRow("below a second") << quint64(400) << "0 second(s)" << "0 second(s)";
        QTest::newRow("seconds") << quint64(59000) << "59 second(s)" << "59 second(s)";
        // 3700000 ms is one hour and 100 seconds. The rest is 1.67 minutes and rounds to 2, while
        // 1.03 hours rounds to 1.
        QTest::newRow("hour and minutes") << quint64(3700000) << "1 hour(s)" << "1 hour(s) 2 minute(s)";
        // The 400 ms left after the hour round to 0 minutes, and a zero second part is left out.
        QTest::newRow("remainder rounds to zero") << quint64(3600400) << "1 hour(s)" << "1 hour(s)";
        // 1.5 hours rounds up to 2 when it stands alone. The two-unit form must take the whole
        // hours first, or it would read 2 hours and 30 minutes.
        QTest::newRow("one and a half hours") << quint64(5400000) << "2 hour(s)" << "1 hour(s) 30 minute(s)";
        // 31536000000 ms is 365 days, the length of a year in this test.
        QTest::newRow("years") << quint64(31536000000) * 2 << "2 year(s)" << "2 year(s)";
        QTest::newRow("days") << quint64(86400000) * 3 + 3600000 * 12 << "4 day(s)" << "3 day(s) 12 hour(s)";
    }
    void durations()
    {
        QFETCH(quint64, msecs);
        QFETCH(QString, text1);
        QFETCH(QString, text2);
        QCOMPARE(Utility::durationToDescriptiveString1(msecs), text1);
        QCOMPARE(Utility::durationToDescriptiveString2(msecs), text2);
    }

    void timeAgoInWords_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("text");
        QTest::newRow("now") << qint64(3) << "now";
        // Seconds are not shown as such: 20 seconds already counts as one minute, not as zero.
        QTest::newRow("a few seconds") << qint64(20) << "1m";
        // 150 seconds is 2.5 minutes and reads as 3m. Hours behave differently: 3 hours 59 minutes
        // in the next row stays 3h.
        QTest::newRow("minutes") << qint64(150) << "3m";
        QTest::newRow("hours") << qint64(3 * 3600 + 59 * 60) << "3h";
        QTest::newRow("just under a day") << qint64(86399) << "23h";
        QTest::newRow("days") << qint64(2 * 86400 + 10) << "2d";
        QTest::newRow("future") << qint64(-30) << "in the future";
    }
    void timeAgoInWords()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, text);
        // Half past midnight makes the hour rows reach back into the previous date. The row with
        // 86399 seconds still reads 23h, so elapsed time counts and not the change of date. UTC
        // keeps daylight saving out of the sums.
        const QDateTime from(QDate(2024, 5, 1), QTime(0, 30), Qt::UTC);
        // Subtracting secondsAgo gives the earlier time. The row with -30 therefore yields a time
        // 30 seconds after from.
        QCOMPARE(Utility::timeAgoInWords(from.addSecs(-secondsAgo), from), text);
    }

    // The marker goes before the last dot of the file name, so only gz counts as the extension of
    // report.tar.gz. A leading dot or a dot in a folder name does not start an extension, and the
    // marker then goes at the end. The single-digit month, day, minute and second in conflictTime
    // show that each is padded to two digits.
    void conflictFileNames_data()
    {
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("conflict");
        QTest::addColumn<QString>("caseClash");
        QTest::newRow("extension") << "dir/report.odt" << "u1"
                                   << "dir/report (conflicted copy u1 2024-03-03 140509).odt"
                                   << "dir/report (case clash from 2024-03-03 140509).odt";
        QTest::newRow("no user") << "report.tar.gz" << QString()
                                 << "report.tar (conflicted copy 2024-03-03 140509).gz"
                                 << "report.tar (case clash from 2024-03-03 140509).gz";
        QTest::newRow("no extension") << "dir/README" << "u1" << "dir/README (conflicted copy u1 2024-03-03 140509)"
                                      << "dir/README (case clash from 2024-03-03 140509)";
        QTest::newRow("dot-file") << "dir/.profile" << "u1" << "dir/.profile (conflicted copy u1 2024-03-03 140509)"
                                  << "dir/.profile (case clash from 2024-03-03 140509)";
        QTest::newRow("dot in folder only") << "a.b/c" << QString() << "a.b/c (conflicted copy 2024-03-03 140509)"
                                            << "a.b/c (case clash from 2024-03-03 140509)";
        // The slash is removed, since it would split the name into a folder and a file. The
        // parentheses become underscores, which leaves the marker's own pair as the only one in
        // the name. The case clash name takes no user.
        QTest::newRow("user with slash and parentheses")
            << "x.txt" << "jo/e (admin)" << "x (conflicted copy joe _admin_ 2024-03-03 140509).txt"
            << "x (case clash from 2024-03-03 140509).txt";
    }
    void conflictFileNames()
    {
        QFETCH(QString, original);
        QFETCH(QString, user);
        QFETCH(QString, conflict);
        QFETCH(QString, caseClash);
        QCOMPARE(Utility::makeConflictFileName(original, conflictTime, user), conflict);
        QCOMPARE(Utility::makeCaseClashConflictFileName(original, conflictTime), caseClash);
        QVERIFY(Utility::isConflictFile(conflict));
        QVERIFY(!Utility::isCaseClashConflictFile(conflict));
        // A case clash file counts as a conflict file too, but the reverse does not hold, as the
        // check on conflict above shows.
        QVERIFY(Utility::isConflictFile(caseClash));
        QVERIFY(Utility::isCaseClashConflictFile(caseClash));
        QVERIFY(!Utility::isConflictFile(original));
        // Closes the round trip: cutting the marker out of the generated name must give back the
        // original, folder part included. It works on UTF-8 bytes, not on a QString.
        QCOMPARE(Utility::conflictFileBaseNameFromPattern(conflict.toUtf8()), original.toUtf8());
    }

    void isConflictFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("conflict");
        QTest::newRow("old form") << "a/b_conflict-20240303-140509.txt" << true;
        // Only the last path component is searched, so an ordinary file inside a folder with a
        // conflict-like name is not a conflict.
        QTest::newRow("marker only in folder") << "x_conflict-1/file.txt" << false;
        QTest::newRow("case clash marker in folder") << "x (case clash from 1)/file.txt" << false;
        QTest::newRow("marker case matters") << "b (Conflicted Copy 1).txt" << false;
    }
    void isConflictFile()
    {
        QFETCH(QString, name);
        QFETCH(bool, conflict);
        QCOMPARE(Utility::isConflictFile(name), conflict);
    }

    void conflictFileBaseName_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("base");
        QTest::newRow("new form") << QByteArray("a/b (conflicted copy 2024-03-03 140509).txt") << QByteArray("a/b.txt");
        QTest::newRow("old form") << QByteArray("a/b_conflict-20240303-140509.txt") << QByteArray("a/b.txt");
        QTest::newRow("old form without extension") << QByteArray("a/b_conflict-1") << QByteArray("a/b");
        // An empty result means that the name holds no conflict marker.
        QTest::newRow("no marker") << QByteArray("a/b.txt") << QByteArray();
        // Without a closing parenthesis the cut runs up to the extension, so the .txt is kept.
        QTest::newRow("unclosed marker") << QByteArray("b (conflicted copy 1.txt") << QByteArray("b.txt");
    }
    void conflictFileBaseName()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, base);
        QCOMPARE(Utility::conflictFileBaseNameFromPattern(name), base);
    }

    void sanitizeForFileName()
    {
        // Each pair of neighbours from a to m is separated by one character that must go: reserved
        // signs, a tab, a zero-width space and a tag character. The last lies beyond U+FFFF and
        // takes two QChars, both of which must be removed. The space and the ü must stay.
        const QString input = QStringLiteral("a/b?c<d>e\\f:g*h|i\"j\tk\u200Bl\U000E0001m ü");
        QCOMPARE(Utility::sanitizeForFileName(input), QStringLiteral("abcdefghijklm ü"));
    }

    // Base and path are joined with exactly one slash. The query of the base is dropped even when
    // no new one is given.
    void concatUrlPath_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("concat");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("result");
        QTest::newRow("both slashes") << "https://h/base/" << "/x" << QString() << "https://h/base/x";
        QTest::newRow("no slashes") << "https://h/base" << "x" << QString() << "https://h/base/x";
        QTest::newRow("one slash") << "https://h/base/" << "x" << QString() << "https://h/base/x";
        QTest::newRow("empty path") << "https://h/base" << QString() << QString() << "https://h/base";
        QTest::newRow("old query dropped") << "https://h/base?a=1" << "x" << QString() << "https://h/base/x";
        QTest::newRow("new query") << "https://h/base?a=1" << "x" << "b=2" << "https://h/base/x?b=2";
        QTest::newRow("question mark") << "https://h/dav" << "what?.txt" << QString() << "https://h/dav/what%3F.txt";
        QTest::newRow("hash") << "https://h/dav" << "#1 file" << QString() << "https://h/dav/%231%20file";
        // The added path is taken as plain text, not as already encoded. A percent sign becomes
        // %25, so a%20b turns into a%2520b and still names the same file after decoding.
        QTest::newRow("percent") << "https://h/dav" << "100%/a%20b" << QString() << "https://h/dav/100%25/a%2520b";
        // The base is a parsed URL, so its %20 must not be encoded a second time, while the space
        // in the added path must be.
        QTest::newRow("encoded base") << "https://h/my%20dav/" << "/sub dir" << QString()
                                      << "https://h/my%20dav/sub%20dir";
    }
    void concatUrlPath()
    {
        QFETCH(QString, base);
        QFETCH(QString, concat);
        QFETCH(QString, query);
        QFETCH(QString, result);
        const QUrl url = Utility::concatUrlPath(QUrl(base), concat, QUrlQuery(query));
        // FullyEncoded keeps the escapes visible; the default format could show some of them
        // decoded and hide a difference.
        QCOMPARE(url.toString(QUrl::FullyEncoded), result);
    }

    void normalizeEtag_data()
    {
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("normalized");
        // The quotes have to come off first, because the -gzip ending is at the end only without
        // them.
        QTest::newRow("quoted gzip") << QByteArray("\"abc-gzip\"") << QByteArray("abc");
        QTest::newRow("gzip") << QByteArray("abc-gzip") << QByteArray("abc");
        QTest::newRow("quoted") << QByteArray("\"abc\"") << QByteArray("abc");
        QTest::newRow("plain") << QByteArray("abc") << QByteArray("abc");
        // A single quote is both the first and the last character, but it is not a pair and stays.
        QTest::newRow("lone quote") << QByteArray("\"") << QByteArray("\"");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void normalizeEtag()
    {
        QFETCH(QByteArray, etag);
        QFETCH(QByteArray, normalized);
        QCOMPARE(Utility::normalizeEtag(etag), normalized);
    }

    // Also run with SKARVEL_TEST_CASE_PRESERVING=1 (see the area file).
    void fileNamesEqual()
    {
        // Both files must exist, because a missing file equals nothing, not even itself, as the
        // last check shows. Where the file system ignores case, the second write lands in the
        // first file.
        QTemporaryDir dir;
        QVERIFY(Test::writeFile(dir.filePath(QStringLiteral("A")), "1"));
        QVERIFY(Test::writeFile(dir.filePath(QStringLiteral("a")), "2"));
        const bool casePreserving = qEnvironmentVariableIntValue("SKARVEL_TEST_CASE_PRESERVING") != 0;
        QCOMPARE(Utility::fsCasePreserving(), casePreserving);
        QCOMPARE(Utility::fileNamesEqual(dir.filePath(QStringLiteral("A")), dir.filePath(QStringLiteral("a"))),
                 casePreserving);
        // A different spelling of the same path must still match.
        QVERIFY(Utility::fileNamesEqual(dir.filePath(QStringLiteral("A")), dir.path() + QStringLiteral("/./A")));
        QVERIFY(!Utility::fileNamesEqual(dir.filePath(QStringLiteral("missing")), dir.filePath(QStringLiteral("missing"))));
    }

    void sortFilenames()
    {
        // Digits compare by value and case is ignored. Plain code point order would put File2
        // first and file10 before it could follow 2.
        QStringList names { QStringLiteral("file10"), QStringLiteral("File2"), QStringLiteral("file1") };
        Utility::sortFilenames(names);
        QCOMPARE(names, QStringList({ QStringLiteral("file1"), QStringLiteral("File2"), QStringLiteral("file10") }));
    }

    void formatFingerprint()
    {
        // Seven digits make three pairs, and the odd last digit is left out. The flag picks colons
        // or spaces as separator.
        QCOMPARE(Utility::formatFingerprint("a1b2c3d", true), QStringLiteral("a1:b2:c3"));
        QCOMPARE(Utility::formatFingerprint("a1b2c3", false), QStringLiteral("a1 b2 c3"));
    }

    void userAgent()
    {
        const QByteArray agent = Utility::userAgentString();
        // The full prefix is compared, so a changed version, build number or platform in the agent
        // string must be changed here as well. QVERIFY2 prints the actual string on failure.
        QVERIFY2(agent.startsWith("Mozilla/5.0 (Linux) ferrow/3.9.0 (build 1) ("), agent.constData());
        QVERIFY2(agent.contains(" ClientArchitecture: ") && agent.contains(" OsArchitecture: "), agent.constData());
        QVERIFY(Utility::friendlyUserAgentString().endsWith(" (Desktop Client - Linux)"));
    }

    void freeDiskSpace()
    {
        QTemporaryDir dir;
        QVERIFY(Utility::freeDiskSpace(dir.path()) > 0);
        // -1 marks a failed query and cannot be confused with a full disk, which would give 0.
        QCOMPARE(Utility::freeDiskSpace(dir.filePath(QStringLiteral("missing"))), qint64(-1));
    }

    void stopWatchReset()
    {
        Utility::StopWatch watch;
        // No start call comes first: adding a lap must set the start time by itself.
        watch.addLapTime(QStringLiteral("phase"));
        QVERIFY(watch.startTime().isValid());
        // An unknown lap gives an invalid time rather than an error.
        QVERIFY(!watch.timeOfLap(QStringLiteral("unknown")).isValid());
        watch.reset();
        QCOMPARE(watch.startTime().toMSecsSinceEpoch(), qint64(0));
        // The lap recorded before the reset is gone and now reads as 0.
        QCOMPARE(watch.durationOfLap(QStringLiteral("phase")), quint64(0));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestUtility)
#include "testutility.moc"
