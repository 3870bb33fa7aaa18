// SPDX-License-Identifier: GPL-2.0-or-later
#include "envvars.h"

#include <QProcess>
#include <QTest>

using namespace SKV;

namespace {

using Values = QMap<QString, QString>;

// Runs the helper with the given switches and returns the values it read before and after
// it changed its own environment.
QPair<Values, Values> readInChild(const QStringList &assignments)
{
    // The child inherits the rest of the system environment, but every SKARVEL_ switch is stripped
    // first. Otherwise a switch set on the developer's machine would change the defaults that the
    // rows expect.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // keys() returns a separate list, so removing entries from env does not disturb the loop.
    for (const QString &name : env.keys()) {
        if (name.startsWith(QLatin1String("SKARVEL_")))
            env.remove(name);
    }
    // Only the first "=" separates name from value: "A=b=c" sets A to "b=c".
    for (const QString &assignment : assignments)
        env.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
    QProcess helper;
    helper.setProcessEnvironment(env);
    helper.start(QStringLiteral(LOG_TEST_HELPER), { QStringLiteral("env") });
    // A helper that does not start, runs longer than ten seconds or exits with a non-zero code
    // yields two empty maps. The caller has to check for that, because two empty maps also compare
    // equal.
    if (!helper.waitForFinished(10000) || helper.exitCode() != 0)
        return {};
    QPair<Values, Values> result;
    // Points at the half being filled. The line "--" in the helper's output moves it from the
    // values read first to those read after the environment change.
    Values *current = &result.first;
    for (const QString &line : QString::fromUtf8(helper.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line == QLatin1String("--")) {
            current = &result.second;
            continue;
        }
        // split keeps empty pieces, such as the one after a final line break; without this check
        // they would be stored under an empty key.
        if (!line.isEmpty())
            current->insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    }
    return result;
}

} // namespace

// Covers two kinds of switches. Those read on each call are set and unset inside this process;
// those read once per process go through readInChild, so that one row's values cannot stick for
// the next.
class TestEnvVars : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The prefix picks the base: 0x or 0X means 16, another leading 0 means 8, otherwise 10. So
    // "0x1f" is 16 + 15 = 31 and "010" is 8, while "09" fails because 9 is no octal digit. Text
    // that does not parse as a whole gives 0, which a caller cannot tell from a real zero.
    void prefixedInteger_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("decimal") << QByteArray("42") << 42;
        QTest::newRow("negative") << QByteArray("-7") << -7;
        QTest::newRow("hex") << QByteArray("0x1f") << 31;
        QTest::newRow("hex upper") << QByteArray("0X10") << 16;
        QTest::newRow("octal") << QByteArray("010") << 8;
        QTest::newRow("bad octal") << QByteArray("09") << 0;
        QTest::newRow("zero") << QByteArray("0") << 0;
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("word") << QByteArray("true") << 0;
        QTest::newRow("trailing junk") << QByteArray("12abc") << 0;
        // This is 2^32, beyond the int maximum of 2147483647, and is expected to give 0 like
        // unparsable text.
        QTest::newRow("overflow") << QByteArray("4294967296") << 0;
    }
    void prefixedInteger()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, expected);
        QCOMPARE(EnvVars::parsePrefixedInt(value), expected);
    }

    // Results are compared as text, with "unset" standing for an empty optional. Chunk sizes have
    // to be positive numbers: "big", "0" and "-5" all count as unset.
    void valuesReadEachTime_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("chunk size") << QByteArray(EnvVars::chunkSize) << QByteArray("5000000") << "5000000";
        QTest::newRow("chunk size not a number") << QByteArray(EnvVars::chunkSize) << QByteArray("big") << "unset";
        QTest::newRow("chunk size zero") << QByteArray(EnvVars::maxChunkSize) << QByteArray("0") << "unset";
        QTest::newRow("chunk size negative") << QByteArray(EnvVars::minChunkSize) << QByteArray("-5") << "unset";
        QTest::newRow("parallel 0") << QByteArray(EnvVars::maxParallel) << QByteArray("0") << "unset";
        QTest::newRow("parallel 3") << QByteArray(EnvVars::maxParallel) << QByteArray("3") << "3";
        // An unknown word leaves parallel chunks on; "false" and "0" turn them off. The lazy ops
        // rows below go the other way: "yes" is off, and the number 0x1 is on.
        QTest::newRow("parallel chunk no") << QByteArray(EnvVars::parallelChunk) << QByteArray("no") << "true";
        QTest::newRow("parallel chunk false") << QByteArray(EnvVars::parallelChunk) << QByteArray("false") << "false";
        QTest::newRow("parallel chunk 0") << QByteArray(EnvVars::parallelChunk) << QByteArray("0") << "false";
        QTest::newRow("lazy ops hex") << QByteArray(EnvVars::lazyOps) << QByteArray("0x1") << "true";
        QTest::newRow("lazy ops word") << QByteArray(EnvVars::lazyOps) << QByteArray("yes") << "false";
        // A variable that is set but empty is still an override, with an empty value.
        // missingChecksumTypeIsNotEmpty checks the other half: an absent variable gives no
        // override at all.
        QTest::newRow("checksum type empty") << QByteArray(EnvVars::contentChecksumType) << QByteArray("") << "";
        QTest::newRow("checksum type") << QByteArray(EnvVars::contentChecksumType) << QByteArray("MD5") << "MD5";
    }
    void valuesReadEachTime()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        qputenv(name.constData(), value);
        // Generic so that one helper serves optionals of numbers, booleans and strings; QVariant
        // turns a bool into "true" or "false", matching the expected column.
        const auto unsetText = [](auto optional) {
            return optional ? QVariant::fromValue(*optional).toString() : QStringLiteral("unset");
        };
        QString actual;
        // Names without a branch of their own end up in chunkSizeOverride, so a row for any other
        // kind of switch needs a new branch here.
        if (name == EnvVars::maxParallel)
            actual = unsetText(EnvVars::maxParallelOverride());
        else if (name == EnvVars::parallelChunk)
            actual = unsetText(EnvVars::parallelChunkOverride());
        else if (name == EnvVars::lazyOps)
            actual = EnvVars::lazyOpsEnabled() ? QStringLiteral("true") : QStringLiteral("false");
        else if (name == EnvVars::contentChecksumType)
            actual = unsetText(EnvVars::contentChecksumTypeOverride());
        else
            actual = unsetText(EnvVars::chunkSizeOverride(name.constData()));
        // Unset before the comparison, because a failing QCOMPARE returns at once and would leave
        // the value behind for the following rows.
        qunsetenv(name.constData());
        QCOMPARE(actual, expected);
    }

    void missingChecksumTypeIsNotEmpty()
    {
        qunsetenv(EnvVars::contentChecksumType);
        QVERIFY(!EnvVars::contentChecksumTypeOverride());
    }

    void postUpdateScriptSplitsAtWhiteSpace()
    {
        // Mixed runs of blanks and tabs count as one separator, and blanks at either end produce
        // no empty arguments.
        qputenv(EnvVars::postUpdateScript, "  /usr/bin/touch \t one   two  ");
        QCOMPARE(EnvVars::postUpdateScriptCommand(),
            QStringList({ QStringLiteral("/usr/bin/touch"), QStringLiteral("one"), QStringLiteral("two") }));
        qunsetenv(EnvVars::postUpdateScript);
        QVERIFY(EnvVars::postUpdateScriptCommand().isEmpty());
    }

    // Each row runs in its own process because the values stick for the life of a process.
    void onceReadValues_data()
    {
        // A row lists just the keys it cares about; the test looks up those and ignores the others
        // the helper printed.
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<Values>("expected");
        QTest::newRow("defaults") << QStringList()
                                  << Values { { "blacklistTimeMin", "25" }, { "blacklistTimeMax", "86400" },
                                         { "freeSpace", "250000000" }, { "criticalFreeSpace", "50000000" },
                                         { "http2", "0" }, { "uploadConflictFiles", "unset" },
                                         { "chunkingNg", "unset" }, { "checksumUploadDisabled", "0" },
                                         { "fullLocalDiscoveryInterval", "unset" }, { "sqliteJournalMode", "WAL" },
                                         { "sqliteLockingMode", "EXCLUSIVE" }, { "sqliteTempStore", "unset" } };
        // The minimum has a floor of 25, so 10 is raised to it; a maximum of 0 falls back to the
        // default 86400.
        QTest::newRow("blacklist floor") << QStringList { "SKARVEL_BLACKLIST_TIME_MIN=10", "SKARVEL_BLACKLIST_TIME_MAX=0" }
                                         << Values { { "blacklistTimeMin", "25" }, { "blacklistTimeMax", "86400" } };
        // The maximum may not drop below the minimum: 30 is lifted to 60.
        QTest::newRow("blacklist max below min")
            << QStringList { "SKARVEL_BLACKLIST_TIME_MIN=60", "SKARVEL_BLACKLIST_TIME_MAX=30" }
            << Values { { "blacklistTimeMin", "60" }, { "blacklistTimeMax", "60" } };
        QTest::newRow("blacklist hex") << QStringList { "SKARVEL_BLACKLIST_TIME_MAX=0x100" }
                                       << Values { { "blacklistTimeMax", "256" } };
        // The critical limit is capped by the free space limit, so 500000000 becomes the default
        // 250000000. A negative critical limit, in the next row, becomes 0.
        QTest::newRow("critical above free") << QStringList { "SKARVEL_CRITICAL_FREE_SPACE_BYTES=500000000" }
                                             << Values { { "criticalFreeSpace", "250000000" } };
        QTest::newRow("critical negative") << QStringList { "SKARVEL_CRITICAL_FREE_SPACE_BYTES=-5" }
                                           << Values { { "criticalFreeSpace", "0" } };
        // Text that is no number keeps the default, unlike the negative number above, which is
        // clamped.
        QTest::newRow("free space unparsable")
            << QStringList { "SKARVEL_FREE_SPACE_BYTES=lots", "SKARVEL_CRITICAL_FREE_SPACE_BYTES=lots" }
            << Values { { "freeSpace", "250000000" }, { "criticalFreeSpace", "50000000" } };
        // Being non-zero is not enough to enable HTTP/2: 2 stays off, while 0x1 is parsed as 1 and
        // turns it on.
        QTest::newRow("http2 two") << QStringList { "SKARVEL_HTTP2_ENABLED=2" } << Values { { "http2", "0" } };
        QTest::newRow("http2 hex one") << QStringList { "SKARVEL_HTTP2_ENABLED=0x1" } << Values { { "http2", "1" } };
        QTest::newRow("conflict files off") << QStringList { "SKARVEL_UPLOAD_CONFLICT_FILES=0" }
                                            << Values { { "uploadConflictFiles", "false" } };
        // A word leaves this switch unset, which differs from the explicit 0 in the next row that
        // gives false.
        QTest::newRow("chunking ng word") << QStringList { "SKARVEL_CHUNKING_NG=true" }
                                          << Values { { "chunkingNg", "unset" } };
        QTest::newRow("chunking ng off") << QStringList { "SKARVEL_CHUNKING_NG=0" }
                                         << Values { { "chunkingNg", "false" } };
        // -1 is passed on as a real value and stays distinct from unset.
        QTest::newRow("discovery interval negative") << QStringList { "SKARVEL_FULL_LOCAL_DISCOVERY_INTERVAL=-1" }
                                                     << Values { { "fullLocalDiscoveryInterval", "-1" } };
        QTest::newRow("sqlite modes") << QStringList { "SKARVEL_SQLITE_JOURNAL_MODE=delete",
                                             "SKARVEL_SQLITE_TEMP_STORE=MEMORY" }
                                      << Values { { "sqliteJournalMode", "delete" }, { "sqliteTempStore", "MEMORY" } };
        // A mode with extra characters is rejected whole, not trimmed to its valid start: the
        // journal and locking modes return to their defaults and the temp store stays unset.
        QTest::newRow("sqlite statement smuggled")
            << QStringList { "SKARVEL_SQLITE_JOURNAL_MODE=wal; DROP TABLE metadata",
                   "SKARVEL_SQLITE_LOCKING_MODE=normal;", "SKARVEL_SQLITE_TEMP_STORE=1)" }
            << Values { { "sqliteJournalMode", "WAL" }, { "sqliteLockingMode", "EXCLUSIVE" },
                   { "sqliteTempStore", "unset" } };
    }
    void onceReadValues()
    {
        QFETCH(QStringList, environment);
        QFETCH(Values, expected);
        const auto [first, second] = readInChild(environment);
        // Catches a failed helper run here, before lookups in an empty map produce misleading
        // mismatches.
        QVERIFY(!first.isEmpty());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(first.value(it.key()), it.value());
        // The helper changed every switch between the two reads; none may be seen.
        QCOMPARE(second, first);
    }
};

QTEST_GUILESS_MAIN(TestEnvVars)
#include "testenvvars.moc"
