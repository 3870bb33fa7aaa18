// SPDX-License-Identifier: GPL-2.0-or-later
#include "sqldatabase.h"
#include "sqlquery.h"
#include "testutils.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;
using namespace std::chrono_literals;

// Runs SqlDatabase and SqlQuery against real SQLite files in a temporary directory that lives as
// long as the test object. Each test has a file name of its own, so they don't depend on each
// other, while the data rows of bindingTypes share one file and empty its table first. The last
// tests put two connections on one file; they shorten the static busy budget to keep the waiting
// brief and put the old value back, because it would otherwise carry over into later tests.
class TestSqlDatabase : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    QString path(const char *name) const { return _dir.filePath(QString::fromLatin1(name)); }

private Q_SLOTS:
    void steppingAndSelects()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path("step.db")));
        SqlQuery create("CREATE TABLE t(v INTEGER);", db);
        QVERIFY(create.exec());
        // Parameters count from 1, as in SQLite, while the columns read from a result count from
        // 0.
        SqlQuery insert("INSERT INTO t VALUES (?1);", db);
        insert.bindValue(1, 7);
        QVERIFY(insert.exec());
        QCOMPARE(insert.numRowsAffected(), 1);

        SqlQuery select("SELECT v FROM t", db);
        QVERIFY(select.isSelect());
        QVERIFY(select.exec());
        // The answer of next() has two parts: ok says the step did not fail, hasData says there is
        // a row. With one row in the table, the second call is the normal end: ok, but without
        // data.
        auto next = select.next();
        QVERIFY(next.ok && next.hasData);
        QCOMPARE(select.intValue(0), 7);
        next = select.next();
        QVERIFY(next.ok);
        QVERIFY(!next.hasData);

        SqlQuery blank(db);
        // Text without a statement is no error, so prepare() returns 0, yet there is nothing to
        // run. A caller that needs a statement has to ask isPrepared() as well.
        QCOMPARE(blank.prepare("   "), 0);
        QVERIFY(!blank.isPrepared());
        QVERIFY(!blank.exec());
    }

    void bindingTypes_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("isNull");
        QTest::addColumn<QByteArray>("stored");
        // Only a null string becomes SQL NULL. An empty string and even a null byte array are
        // stored as empty values, which matters for columns that tell NULL from empty.
        QTest::newRow("null string") << QVariant(QString()) << true << QByteArray();
        QTest::newRow("empty string") << QVariant(QStringLiteral("")) << false << QByteArray("");
        QTest::newRow("null bytes") << QVariant(QByteArray()) << false << QByteArray("");
        QTest::newRow("bytes") << QVariant(QByteArray("ab\xc3\xa9")) << false << QByteArray("ab\xc3\xa9");
        QTest::newRow("bool") << QVariant(true) << false << QByteArray("1");
        // SQLite integers are signed 64-bit, so the largest unsigned value comes back as -1; the
        // bits are kept, the reading of them changes.
        QTest::newRow("u64 above int64") << QVariant(quint64(0xFFFFFFFFFFFFFFFFULL)) << false << QByteArray("-1");
        // The milliseconds are padded to three digits, 7 becoming 007, and the text carries no
        // zone mark.
        QTest::newRow("date time")
            << QVariant(QDateTime(QDate(2024, 3, 3), QTime(14, 5, 9, 7), Qt::UTC)) << false
            << QByteArray("2024-03-03T14:05:09.007");
    }

    void bindingTypes()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, isNull);
        QFETCH(QByteArray, stored);
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path("bind.db")));
        // This function runs once per data row on the same file, so the table may exist already,
        // and the old row must go before the select reads the first one. The column has no
        // declared type, so SQLite stores each value in the type it was bound with.
        SqlQuery("CREATE TABLE IF NOT EXISTS b(v);", db).exec();
        SqlQuery("DELETE FROM b;", db).exec();
        SqlQuery insert("INSERT INTO b VALUES (?1);", db);
        insert.bindValue(1, value);
        QVERIFY(insert.exec());
        // The cast gives every type a text form to compare. A NULL stays NULL through it and reads
        // as an empty byte array, which equals the one of an empty string, so the first column is
        // needed to tell the two apart.
        SqlQuery select("SELECT v, CAST(v AS TEXT) FROM b", db);
        QVERIFY(select.exec());
        QVERIFY(select.next().hasData);
        QCOMPARE(select.nullValue(0), isNull);
        QCOMPARE(select.baValue(1), stored);
    }

    void closeFinalizesStatements()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path("close.db")));
        SqlQuery select("SELECT 1", db);
        QVERIFY(select.isPrepared());
        // The query object outlives the connection here. Closing has to finalize its statement,
        // and a later step must report failure instead of using it.
        db.close();
        QVERIFY(!select.isPrepared());
        QVERIFY(!select.next().ok);
    }

    void brokenFileIsRebuiltWithoutCompanions()
    {
        const QString file = path("broken.db");
        // The bytes may start uninitialized because the loop overwrites each one. The fixed seed
        // gives the same junk on every run.
        QByteArray junk(64 * 1024, Qt::Uninitialized);
        QRandomGenerator gen(42);
        for (auto &c : junk)
            c = static_cast<char>(gen.bounded(256));
        // The empty suffix is the database itself. The companions get junk too, since SQLite would
        // look at such leftovers beside a newly made database.
        for (const char *suffix : { "", "-wal", "-shm", "-journal" })
            QVERIFY(Test::writeFile(file + QLatin1String(suffix), junk));

        {
            // Opening read-only must fail and leave the file where it is; setting it aside is left
            // to the read-write open below.
            SqlDatabase readOnly;
            QVERIFY(!readOnly.openReadOnly(file));
            QVERIFY(!readOnly.isOpen());
            QVERIFY(QFile::exists(file));
        }

        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(file));
        for (const char *suffix : { "-wal", "-shm", "-journal" })
            QVERIFY2(!QFile::exists(file + QLatin1String(suffix)), suffix);
        QVERIFY(SqlQuery("CREATE TABLE fresh(v);", db).exec());
        // The broken file is kept aside, not deleted.
        const QStringList aside = QDir(QFileInfo(file).path()).entryList({ QStringLiteral("broken.db.broken-*") }, QDir::Files | QDir::Hidden);
        QVERIFY(!aside.isEmpty());
        QCOMPARE(Test::readFile(QFileInfo(file).dir().filePath(aside.first())), junk);
    }

    void busyFileIsNotTakenForBroken()
    {
        const QString file = path("busy.db");
        SqlDatabase owner;
        QVERIFY(owner.openOrCreateReadWrite(file));
        QVERIFY(SqlQuery("CREATE TABLE t(v);", owner).exec());
        QVERIFY(SqlQuery("INSERT INTO t VALUES (1);", owner).exec());
        QVERIFY(SqlQuery("BEGIN EXCLUSIVE", owner).exec()); // keeps readers out too

        // A short budget keeps the refused open from waiting long. The scope guard puts the old
        // value back even when a check fails, as a failing QVERIFY returns from the function at
        // once.
        const auto savedBudget = SqlDatabase::busyBudget();
        SqlDatabase::setBusyBudget(200ms);
        const auto restore = qScopeGuard([&] { SqlDatabase::setBusyBudget(savedBudget); });
        SqlDatabase other;
        QVERIFY(!other.openOrCreateReadWrite(file));
        QVERIFY(!other.isOpen());

        QVERIFY(SqlQuery("COMMIT", owner).exec());
        owner.close();
        SqlDatabase later;
        QVERIFY(later.openOrCreateReadWrite(file));
        // The row must still be there. Had the locked file been taken for broken and replaced by a
        // new one, the table would be gone and this query would fail.
        SqlQuery count("SELECT count(*) FROM t", later);
        QVERIFY(count.exec() && count.next().hasData);
        QCOMPARE(count.intValue(0), 1);
    }

    void lockedDatabaseGivesUpWithinBudget()
    {
        const QString file = path("locked.db");
        SqlDatabase owner;
        QVERIFY(owner.openOrCreateReadWrite(file));
        QVERIFY(SqlQuery("CREATE TABLE t(v);", owner).exec());
        QVERIFY(owner.transaction());
        QVERIFY(SqlQuery("INSERT INTO t VALUES (1);", owner).exec());
        // Keep the write lock while another connection tries to write.
        SqlDatabase other;
        const auto savedBudget = SqlDatabase::busyBudget();
        SqlDatabase::setBusyBudget(300ms);
        // Opening succeeds although the owner holds the write lock; it is the insert below that
        // runs into it. The short budget is set before both.
        QVERIFY(other.openOrCreateReadWrite(file));
        QElapsedTimer timer;
        timer.start();
        SqlQuery insert(other);
        insert.prepare("INSERT INTO t VALUES (2);");
        QVERIFY(!insert.exec());
        // In SQLite 5 is SQLITE_BUSY and 6 is SQLITE_LOCKED; any other error would mean that the
        // insert failed for a reason unrelated to the lock.
        QVERIFY(insert.errorId() == 5 || insert.errorId() == 6);
        // The lower bound proves that the insert waited instead of giving up at once, with 50 ms
        // of slack under the 300 ms budget. The upper one allows for a slow machine but catches a
        // wait several times the budget.
        QVERIFY2(timer.elapsed() >= 250 && timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
        SqlDatabase::setBusyBudget(savedBudget);
        QVERIFY(owner.commit());
    }
};

// Runs on a core application without a display, as nothing here shows a window.
QTEST_GUILESS_MAIN(TestSqlDatabase)
#include "testsqldatabase.moc"
