// SPDX-License-Identifier: GPL-2.0-or-later
// Item completion (final status, the error blacklist it keeps in the journal, restorations) and
// the conflict copies the propagator makes for item jobs.
#include "account.h"
#include "propagateitemjob.h"
#include "propagatorcompositejob.h"
#include "skarvelpropagator.h"
#include "protocolconstants.h"
#include "syncjournaldb.h"
#include "filesystem.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;
using namespace FsWalkEnums;

namespace {

// A concrete item job that does no work of its own. Tests hand it an outcome through done(), or
// through the restore slot, so that just the completion code inherited from PropagateItemJob runs.
class ReportingJob : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;
    void start() override {}
};

// Builds the record an earlier failure would have left, with its waiting time already over, so
// that the item is due for another try.
SyncJournalErrorBlacklistRecord earlierEntry(const QString &path, int retryCount, qint64 duration)
{
    SyncJournalErrorBlacklistRecord old;
    old._file = path;
    old._retryCount = retryCount;
    old._ignoreDuration = duration;
    // Differs from the 1000 that makeItem() sets, so a test can tell whether the new entry took
    // its time from the item or kept the old one.
    old._lastTryModtime = 1;
    // One second past the end of the wait: with a duration of 25 the last try lies 26 seconds
    // back.
    old._lastTryTime = QDateTime::currentSecsSinceEpoch() - duration - 1;
    return old;
}

// Placeholders carry a suffix; nothing else of the plug-in matters here.
class SuffixVfs : public VfsOff
{
public:
    Mode mode() const override { return WithSuffix; }
    // The placeholder row of testCreateCaseClashConflict relies on this suffix: a/hello.txt lies
    // on disk as a/hello.txt.vantora.
    QString fileSuffix() const override { return QStringLiteral(".vantora"); }
};

// A failed QVERIFY leaves just this helper, not the calling test, which goes on although it is
// already marked as failed.
void writeFileWithTime(const QString &path, const QByteArray &content, qint64 modtime)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing comes before setting the time, since writing out buffered data afterwards would
    // change the modification time again.
    file.close();
    FileSystem::setModTime(path, modtime);
}

} // namespace

// The tests work at two levels. Some pass an earlier record and an item straight to
// createBlacklistEntry() and check the retry count, wait and category it works out; others send an
// item through done() and look at the item's final status, the propagator's signals and what the
// journal holds afterwards. The conflict tests put real files in a temporary folder and check the
// copy's name, the contents, the journal's record and, for ordinary conflicts, the upload queued.
// The folder, journal and propagator are members, built anew by init() and taken down by cleanup()
// around each row.
class TestCompletion : public QObject
{
    Q_OBJECT

    QScopedPointer<QTemporaryDir> _tmp;
    // Ends with a slash, which the tests rely on when they append relative names.
    QString _root;
    // The propagator is given a plain pointer to this journal, so the journal has to outlive it.
    QScopedPointer<SyncJournalDb> _journal;
    QSet<QString> _bulkBlackList;
    QScopedPointer<SkarvelPropagator> _propagator;

    // Gives the item a modification time of 1000 and the etag "etag", values testEntry later looks
    // for in the new entry. Both path fields start out equal; a test of a moved item changes one
    // of them.
    SyncFileItemPtr makeItem(const QString &path, SyncFileItem::Status status, int httpCode)
    {
        auto item = SyncFileItemPtr::create();
        item->_file = path;
        item->_originalFile = path;
        item->_status = status;
        item->_httpErrorCode = httpCode;
        item->_modtime = 1000;
        item->_etag = "etag";
        return item;
    }

    // Completes the item through a job and returns the status it ends with.
    SyncFileItem::Status complete(const SyncFileItemPtr &item, SyncFileItem::Status status,
                                  const QString &error = QString())
    {
        auto *job = new ReportingJob(_propagator.data(), item);
        job->done(status, error);
        // Read as soon as done() returns, so done() has to settle the status without waiting for
        // the event loop.
        return item->_status;
    }

private Q_SLOTS:
    // The order matters: the journal's database lies inside the folder, and the propagator needs
    // the opened journal.
    void init()
    {
        // A fresh folder and journal for every row.
        _tmp.reset(new QTemporaryDir);
        QVERIFY(_tmp->isValid());
        _root = _tmp->path() + QLatin1Char('/');
        _journal.reset(new SyncJournalDb(_root + QStringLiteral(".sync_test.db")));
        QVERIFY(_journal->open());
        _propagator.reset(new SkarvelPropagator(Account::create(), _root,
                                                QStringLiteral("remote/"), _journal.data(), _bulkBlackList));
    }

    // Goes backwards through what init() built: the propagator points to the journal, and the
    // journal's file lies in the folder that QTemporaryDir removes when it is destroyed.
    void cleanup()
    {
        _propagator.reset();
        _journal.reset();
        _tmp.reset();
    }

    // The old columns describe the earlier record, the last three the entry expected from it. The
    // plain ladder multiplies the previous wait by five and keeps the result between 25 seconds
    // and 86400, one day.
    void testEntry_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<int>("oldRetry");
        QTest::addColumn<qint64>("oldDuration");
        QTest::addColumn<int>("retry");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<int>("category");

        const int normal = SyncFileItem::NormalError, soft = SyncFileItem::SoftError;
        const int plain = SyncJournalErrorBlacklistRecord::Normal;
        // Five times no wait is still 0, so the lower bound of 25 applies.
        QTest::newRow("first failure") << normal << 500 << 0 << qint64(0) << 1 << qint64(25) << plain;
        QTest::newRow("grows fivefold") << normal << 500 << 1 << qint64(25) << 2 << qint64(125) << plain;
        // 78125 is the sixth step from 25; five times that is 390625, which is cut to 86400. The
        // retry count still goes up.
        QTest::newRow("capped at a day") << normal << 500 << 6 << qint64(78125) << 7 << qint64(86400) << plain;
        // The ladder would give 15625 here, and the limit for 403 cuts it to 3600. In the next row
        // 125 lies below that limit and stays.
        QTest::newRow("403 at most an hour") << normal << 403 << 3 << qint64(3125) << 4 << qint64(3600) << plain;
        QTest::newRow("403 small stays") << normal << 403 << 1 << qint64(25) << 2 << qint64(125) << plain;
        // 413 and 415 skip the ladder: the first failure already waits the full day.
        QTest::newRow("413 maximum at once") << normal << 413 << 0 << qint64(0) << 1 << qint64(86400) << plain;
        QTest::newRow("415 maximum at once") << normal << 415 << 0 << qint64(0) << 1 << qint64(86400) << plain;
        // The wait is the usual one; what sets 507 apart is the category stored with it.
        QTest::newRow("507 remote storage")
            << normal << 507 << 0 << qint64(0) << 1 << qint64(25)
            << int(SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);
        // The failure is counted but brings no wait, so the item may be tried again at once. The
        // count of 1 is what lets the next soft error be recognised as a repeat.
        QTest::newRow("first soft error counted only") << soft << 412 << 0 << qint64(0) << 1 << qint64(0) << plain;
        // The same soft error again is no passing state: it waits like any other error.
        QTest::newRow("soft error again waits") << soft << 412 << 1 << qint64(0) << 2 << qint64(25) << plain;
        QTest::newRow("soft error grows") << soft << 500 << 2 << qint64(25) << 3 << qint64(125) << plain;
        // Being a first soft error outweighs the full day that 413 brings a normal error.
        QTest::newRow("soft 413 not suppressed") << soft << 413 << 0 << qint64(0) << 1 << qint64(0) << plain;
        // No HTTP status at all: as the item's first failure a short back-off of its own kind;
        // after earlier failures the cause is the item's, and the ladder goes on.
        const int connection = SyncJournalErrorBlacklistRecord::ConnectionFailure;
        // The category hangs on the old retry count: 0 gives ConnectionFailure, while 1 or 3 gives
        // the plain category and five times the old wait, as from 625 to 3125.
        QTest::newRow("dropped") << normal << 0 << 0 << qint64(0) << 1 << qint64(25) << connection;
        QTest::newRow("dropped again") << normal << 0 << 1 << qint64(25) << 2 << qint64(125) << plain;
        QTest::newRow("dropped after server errors") << normal << 0 << 3 << qint64(625) << 4 << qint64(3125) << plain;
    }

    void testEntry()
    {
        QFETCH(int, status);
        QFETCH(int, httpCode);
        QFETCH(int, oldRetry);
        QFETCH(qint64, oldDuration);

        auto item = makeItem(QStringLiteral("a/f.txt"), SyncFileItem::Status(status), httpCode);
        item->_errorString = QStringLiteral("boom");
        item->_renameTarget = QStringLiteral("a/g.txt");
        item->_requestId = "req";
        // Taken before the call, so the new entry's time cannot be smaller. The earlier record's
        // time lies at least one second further back and would fail the check if it were carried
        // over.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const auto entry = createBlacklistEntry(earlierEntry(item->_file, oldRetry, oldDuration), *item);

        // QTEST compares with the current row's column of the given name, which is why the
        // expected values are not fetched above.
        QTEST(entry._retryCount, "retry");
        QTEST(entry._ignoreDuration, "duration");
        QTEST(int(entry._errorCategory), "category");
        QCOMPARE(entry._file, item->_file);
        QCOMPARE(entry._errorString, QStringLiteral("boom"));
        QCOMPARE(entry._renameTarget, item->_renameTarget);
        QCOMPARE(entry._requestId, QByteArray("req"));
        QCOMPARE(entry._lastTryModtime, qint64(1000));
        QCOMPARE(entry._lastTryEtag, QByteArray("etag"));
        QVERIFY(entry._lastTryTime >= before);
    }

    // A listed lock is one the item itself reports as held. While it has time left, that time sets
    // the wait, within the usual bounds; otherwise the ladder applies.
    void testLockedEntry_data()
    {
        QTest::addColumn<bool>("listed");
        QTest::addColumn<qint64>("secondsLeft"); // lock-time + lock-timeout - now
        QTest::addColumn<qint64>("timeout");
        QTest::addColumn<qint64>("oldDuration");
        QTest::addColumn<qint64>("duration");

        QTest::newRow("not listed") << false << qint64(0) << qint64(0) << qint64(0) << qint64(25);
        QTest::newRow("not listed again") << false << qint64(0) << qint64(0) << qint64(25) << qint64(125);
        // The wait is the lock's remaining 2400 seconds, not its full timeout of 3600 and not a
        // step of the ladder.
        QTest::newRow("listed, until it runs out") << true << qint64(2400) << qint64(3600) << qint64(0) << qint64(2400);
        // Three seconds left is less than the lower bound, so 25 is used.
        QTest::newRow("listed, runs out soon") << true << qint64(3) << qint64(3600) << qint64(0) << qint64(25);
        // The time left is negative and tells nothing about the next try, so the ladder goes on
        // from the old wait: five times 125 is 625.
        QTest::newRow("listed, ran out") << true << qint64(-60) << qint64(3600) << qint64(125) << qint64(625);
        // A timeout of 0 gives no end to wait for, so the item starts at the bottom of the ladder.
        QTest::newRow("listed without a timeout") << true << qint64(0) << qint64(0) << qint64(0) << qint64(25);
        // Nine days remain, but the upper bound holds for locks too.
        QTest::newRow("listed, far too long") << true << qint64(9 * 86400) << qint64(10 * 86400) << qint64(0)
                                               << qint64(86400);
    }

    void testLockedEntry()
    {
        QFETCH(bool, listed);
        QFETCH(qint64, secondsLeft);
        QFETCH(qint64, timeout);
        QFETCH(qint64, oldDuration);
        QFETCH(qint64, duration);

        auto item = makeItem(QStringLiteral("f.txt"), SyncFileItem::FileLocked, 423);
        item->_locked = listed ? SyncFileItem::LockedItem : SyncFileItem::UnlockedItem;
        item->_lockTimeout = timeout;
        // Solves the sum noted at the secondsLeft column for the lock time. With 2400 seconds left
        // of 3600 the lock was taken 1200 seconds ago.
        item->_lockTime = QDateTime::currentSecsSinceEpoch() + secondsLeft - timeout;
        const auto entry = createBlacklistEntry(earlierEntry(item->_file, 1, oldDuration), *item);
        // A second may pass between the item and the entry.
        QVERIFY2(qAbs(entry._ignoreDuration - duration) <= 1, qPrintable(QString::number(entry._ignoreDuration)));
    }

    // Waiting for a folder lock is not counted as a failure of the item: the retry count stays as
    // it was, and the wait comes from two fixed constants instead of the ladder.
    void testFolderLockWaitEntry_data()
    {
        QTest::addColumn<bool>("waits"); // the item waits for another client's folder lock
        QTest::addColumn<int>("oldCategory");
        QTest::addColumn<int>("oldRetry");
        QTest::addColumn<qint64>("oldDuration");
        QTest::addColumn<int>("retry");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<int>("category");

        const int plain = SyncJournalErrorBlacklistRecord::Normal;
        const int held = SyncJournalErrorBlacklistRecord::LockHeldElsewhere;
        // Read from the protocol constants, so the rows follow if those values change.
        const qint64 first = Protocol::e2eLockHeldFirstRetrySecs, steady = Protocol::e2eLockHeldRetrySecs;
        QTest::newRow("first refusal") << true << plain << 0 << qint64(0) << 0 << first << held;
        // The old wait of 25 is not multiplied. The first refusal after an error gets the short
        // first wait, and the next row shows the same after a wait of 3125.
        QTest::newRow("after a server error") << true << plain << 1 << qint64(25) << 1 << first << held;
        QTest::newRow("after errors high up the ladder") << true << plain << 4 << qint64(3125) << 4 << first << held;
        // The old record's category tells that the item was already waiting, which moves it from
        // the first interval to the steady one.
        QTest::newRow("still held") << true << held << 1 << first << 1 << steady << held;
        QTest::newRow("held for good stays steady") << true << held << 1 << steady << 1 << steady << held;
        // The ladder of the item's own errors goes on where they left it.
        QTest::newRow("error after waits only") << false << held << 0 << steady << 1 << qint64(25) << plain;
        // The old duration belongs to the lock and says nothing about the ladder, so the step
        // comes from the retry count: one earlier error gives 25 times 5, or 125, and three give
        // 25 times 125, or 3125.
        QTest::newRow("error after an error and waits") << false << held << 1 << steady << 2 << qint64(125) << plain;
        QTest::newRow("error after three errors and waits") << false << held << 3 << steady << 4 << qint64(3125) << plain;
    }

    void testFolderLockWaitEntry()
    {
        QFETCH(bool, waits);
        QFETCH(int, oldCategory);
        QFETCH(int, oldRetry);
        QFETCH(qint64, oldDuration);

        auto item = makeItem(QStringLiteral("enc/f.txt"), waits ? SyncFileItem::FileLocked : SyncFileItem::NormalError, waits ? 423 : 500);
        // Both a file's own lock and a folder lock arrive as FileLocked with 423; this flag tells
        // them apart.
        item->_waitsForFolderLock = waits;
        SyncJournalErrorBlacklistRecord old = earlierEntry(item->_file, oldRetry, oldDuration);
        // earlierEntry() leaves the category at its default, so it is set here to mark a wait that
        // came from a lock.
        old._errorCategory = SyncJournalErrorBlacklistRecord::Category(oldCategory);
        const auto entry = createBlacklistEntry(old, *item);
        QTEST(entry._retryCount, "retry");
        QTEST(entry._ignoreDuration, "duration");
        QTEST(int(entry._errorCategory), "category");
    }

    // Empty, unreadable or out-of-range settings fall back to usable bounds, and the maximum does
    // not end up below the minimum.
    void testBounds_data()
    {
        QTest::addColumn<QByteArray>("minEnv");
        QTest::addColumn<QByteArray>("maxEnv");
        QTest::addColumn<qint64>("min");
        QTest::addColumn<qint64>("max");

        QTest::newRow("unset") << QByteArray() << QByteArray() << qint64(25) << qint64(86400);
        // 25 is a floor as well as the default: the variable can raise the minimum but not lower
        // it.
        QTest::newRow("min below floor") << QByteArray("10") << QByteArray() << qint64(25) << qint64(86400);
        QTest::newRow("min raised") << QByteArray("100") << QByteArray() << qint64(100) << qint64(86400);
        QTest::newRow("min not a number") << QByteArray("abc") << QByteArray() << qint64(25) << qint64(86400);
        // Zero does not switch waiting off; like a negative number it gives the default of one
        // day.
        QTest::newRow("max zero") << QByteArray() << QByteArray("0") << qint64(25) << qint64(86400);
        QTest::newRow("max negative") << QByteArray() << QByteArray("-5") << qint64(25) << qint64(86400);
        QTest::newRow("max set") << QByteArray() << QByteArray("600") << qint64(25) << qint64(600);
        // The minimum wins: a maximum of 50 is lifted to 100.
        QTest::newRow("max below min") << QByteArray("100") << QByteArray("50") << qint64(100) << qint64(100);
    }

    void testBounds()
    {
        QFETCH(QByteArray, minEnv);
        QFETCH(QByteArray, maxEnv);
        // The "unset" row passes an empty value too, so an empty variable has to count like a
        // missing one.
        qputenv("SKARVEL_BLACKLIST_TIME_MIN", minEnv);
        qputenv("SKARVEL_BLACKLIST_TIME_MAX", maxEnv);
        const BlacklistBounds bounds = BlacklistBounds::fromEnvironment();
        // Cleared before the checks, because a failing QTEST returns at once and the values would
        // stay in the environment for later tests.
        qunsetenv("SKARVEL_BLACKLIST_TIME_MIN");
        qunsetenv("SKARVEL_BLACKLIST_TIME_MAX");
        QTEST(bounds.min, "min");
        QTEST(bounds.max, "max");
    }

    // (status, HTTP code, earlier entry, answered, aborting) -> (stored retry count and back-off,
    // final status). A request that got no HTTP status (dropped, reset, timed out) waits too,
    // unless the propagation's own abort cut it off.
    void testDone_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<bool>("earlier");
        QTest::addColumn<bool>("mayBeBlacklisted");
        QTest::addColumn<bool>("unanswered");
        QTest::addColumn<bool>("aborting");
        QTest::addColumn<int>("retry");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<int>("finalStatus");

        const int normal = SyncFileItem::NormalError, soft = SyncFileItem::SoftError,
                  fatal = SyncFileItem::FatalError, detail = SyncFileItem::DetailError,
                  blacklisted = SyncFileItem::BlacklistedError;
        QTest::newRow("first error") << normal << 500 << false << false << false << false << 1 << qint64(25) << normal;
        // The stored entry had one retry and 25 seconds, so the second failure gives 2 and 125.
        // The status also changes from the one passed in to BlacklistedError.
        QTest::newRow("retry blacklisted")
            << normal << 500 << true << false << false << false << 2 << qint64(125) << blacklisted;
        QTest::newRow("detail error") << detail << 404 << false << false << false << false << 1 << qint64(25) << detail;
        // With no HTTP code, no request and no flag this is a local error: the old entry is
        // removed, and the zeros are what reading a missing entry gives.
        QTest::newRow("local error clears") << normal << 0 << true << false << false << false << 0 << qint64(0) << normal;
        // A fatal error with an HTTP code keeps no entry and drops the old one. The flagged and
        // unanswered rows below show the two ways a fatal error is kept after all.
        QTest::newRow("fatal alone not kept") << fatal << 500 << true << false << false << false << 0 << qint64(0) << fatal;
        QTest::newRow("soft first") << soft << 500 << false << false << false << false << 1 << qint64(0) << soft;
        QTest::newRow("soft repeated waits")
            << soft << 500 << true << false << false << false << 2 << qint64(125) << blacklisted;
        // _mayBeBlacklisted makes an error count even though no server answer stands behind it.
        QTest::newRow("flagged local error") << normal << 0 << false << true << false << false << 1 << qint64(25) << normal;
        QTest::newRow("flagged fatal retry")
            << fatal << 0 << true << true << false << false << 2 << qint64(125) << blacklisted;
        // Differs from a local error in the request id alone: a request went out and no HTTP
        // status came back.
        QTest::newRow("dropped") << normal << 0 << false << false << true << false << 1 << qint64(25) << normal;
        QTest::newRow("dropped again")
            << normal << 0 << true << false << true << false << 2 << qint64(125) << blacklisted;
        QTest::newRow("timed out") << fatal << 0 << false << false << true << false << 1 << qint64(25) << fatal;
        // The connection is gone: the run must end, not go on sending into it.
        QTest::newRow("timed out after an expired back-off")
            << fatal << 0 << true << false << true << false << 2 << qint64(125) << fatal;
        // The entry keeps its 1 and 25, since the item is not to blame for being cut off, and the
        // error is softened to SoftError.
        QTest::newRow("cut off by the abort") << normal << 0 << true << false << true << true << 1 << qint64(25) << soft;
        // A lock waits like a failure but stays a warning.
        const int locked = SyncFileItem::FileLocked;
        QTest::newRow("locked") << locked << 423 << false << false << false << false << 1 << qint64(25) << locked;
        // The wait climbs from 25 to 125 as for an error, but the status is not turned into
        // BlacklistedError.
        QTest::newRow("locked again") << locked << 423 << true << false << false << false << 2 << qint64(125) << locked;
    }

    void testDone()
    {
        QFETCH(int, status);
        QFETCH(int, httpCode);
        QFETCH(bool, earlier);
        QFETCH(bool, mayBeBlacklisted);
        QFETCH(bool, unanswered);
        QFETCH(bool, aborting);
        QFETCH(int, finalStatus);

        const QString path = QStringLiteral("a/f.txt");
        if (earlier)
            _journal->setErrorBlacklistEntry(earlierEntry(path, 1, 25));
        auto item = makeItem(path, SyncFileItem::NoStatus, httpCode);
        // Matches the journal: set exactly when an entry was stored above.
        item->_hasErrorBlacklistEntry = earlier;
        item->_mayBeBlacklisted = mayBeBlacklisted;
        // A request id together with HTTP code 0 is how the item shows a request that was sent but
        // not answered.
        if (unanswered)
            item->_requestId = "req";
        _propagator->_abortRequested = aborting;

        // Both spies must be in place before the item completes, as QSignalSpy records just the
        // signals sent after it was made.
        QSignalSpy completed(_propagator.data(), &SkarvelPropagator::itemCompleted);
        QSignalSpy runEnded(_propagator.data(), &SkarvelPropagator::finished);
        complete(item, SyncFileItem::Status(status), QStringLiteral("failed"));

        const auto stored = _journal->errorBlacklistEntry(path);
        QTEST(stored._retryCount, "retry");
        QTEST(stored._ignoreDuration, "duration");
        QCOMPARE(int(item->_status), finalStatus);
        QCOMPARE(completed.count(), 1);
        // Only a fatal outcome ends the run.
        QCOMPARE(runEnded.count(), finalStatus == SyncFileItem::FatalError ? 1 : 0);
    }

    // Tried again after its request went unanswered, the item's request goes unanswered once
    // more while the server answers the run: the cause is the item's, so its back-off climbs
    // the ladder and no longer ends when the server answers.
    void testUnansweredAgainClimbsTheLadder()
    {
        auto item = makeItem(QStringLiteral("f.txt"), SyncFileItem::NormalError, 0);
        item->_requestId = "req";
        // Starts from an empty record, that is, a retry count of 0, which is what makes this first
        // entry a ConnectionFailure.
        SyncJournalErrorBlacklistRecord first = createBlacklistEntry(SyncJournalErrorBlacklistRecord(), *item);
        QCOMPARE(first._errorCategory, SyncJournalErrorBlacklistRecord::ConnectionFailure);
        QCOMPARE(first._ignoreDuration, qint64(25));
        QList<qint64> durations;
        SyncJournalErrorBlacklistRecord entry = first;
        for (int i = 0; i < 3; ++i) {
            // Each entry is fed back in as the earlier one. From the second failure on the retry
            // count is above 0, so the category is plain and the wait goes from 25 to 125, 625 and
            // 3125.
            entry = createBlacklistEntry(entry, *item);
            QCOMPARE(entry._errorCategory, SyncJournalErrorBlacklistRecord::Normal);
            durations.append(entry._ignoreDuration);
        }
        QCOMPARE(durations, (QList<qint64>{ 125, 625, 3125 }));
    }

    // The item was moved from old.txt to new.txt. Success removes the entries under both names,
    // while the one for other.txt shows that nothing beyond the item's own paths is cleared.
    void testSuccessClearsEntries()
    {
        _journal->setErrorBlacklistEntry(earlierEntry(QStringLiteral("old.txt"), 1, 25));
        _journal->setErrorBlacklistEntry(earlierEntry(QStringLiteral("new.txt"), 1, 25));
        _journal->setErrorBlacklistEntry(earlierEntry(QStringLiteral("other.txt"), 1, 25));
        auto item = makeItem(QStringLiteral("new.txt"), SyncFileItem::NoStatus, 0);
        item->_originalFile = QStringLiteral("old.txt");
        item->_hasErrorBlacklistEntry = true;

        QCOMPARE(complete(item, SyncFileItem::Success), SyncFileItem::Success);
        QVERIFY(!_journal->errorBlacklistEntry(QStringLiteral("new.txt")).isValid());
        QVERIFY(!_journal->errorBlacklistEntry(QStringLiteral("old.txt")).isValid());
        QVERIFY(_journal->errorBlacklistEntry(QStringLiteral("other.txt")).isValid());
    }

    // A restoration already carries the reason the local change was refused. That text has to
    // survive completion, because it tells the user why the file came back.
    void testRestoration_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("finalStatus");
        QTest::addColumn<QString>("errorText");

        QTest::newRow("success") << int(SyncFileItem::Success) << int(SyncFileItem::Restoration)
                                 << QStringLiteral("not allowed");
        QTest::newRow("conflict") << int(SyncFileItem::Conflict) << int(SyncFileItem::Restoration)
                                  << QStringLiteral("not allowed");
        // Both messages are kept: the refusal first, then the failure of the restoration.
        QTest::newRow("failed") << int(SyncFileItem::NormalError) << int(SyncFileItem::NormalError)
                                << QStringLiteral("not allowed; Restoration Failed: disk full");
    }

    void testRestoration()
    {
        QFETCH(int, status);
        auto item = makeItem(QStringLiteral("f.txt"), SyncFileItem::NoStatus, 0);
        item->_isRestoration = true;
        item->_errorString = QStringLiteral("not allowed");

        // The error text is passed in the successful rows as well, and there it must not reach the
        // item.
        complete(item, SyncFileItem::Status(status), QStringLiteral("disk full"));
        QTEST(int(item->_status), "finalStatus");
        QTEST(item->_errorString, "errorText");
    }

    // Here a separate job restores the file, and its outcome settles the item whose removal was
    // refused.
    void testRestoreJobFinished_data()
    {
        QTest::addColumn<int>("restoreStatus");
        QTest::addColumn<int>("finalStatus");
        QTest::addColumn<QString>("errorText");

        const QString refused = QStringLiteral("Not allowed to remove, restoring");
        // Even a successful restore ends in SoftError, since the removal that was asked for did
        // not take place.
        QTest::newRow("restored") << int(SyncFileItem::Success) << int(SyncFileItem::SoftError) << refused;
        QTest::newRow("restored as restoration") << int(SyncFileItem::Restoration) << int(SyncFileItem::SoftError) << refused;
        QTest::newRow("restore failed") << int(SyncFileItem::NormalError) << int(SyncFileItem::NormalError)
                                        << QStringLiteral("A file or folder was removed from a read only share, but restoring failed: ") + refused;
    }

    void testRestoreJobFinished()
    {
        QFETCH(int, restoreStatus);
        // Gives the test a way to the inherited slot and the restore job member, which it drives
        // directly instead of starting a real restore.
        class RefusedJob : public ReportingJob
        {
        public:
            using ReportingJob::ReportingJob;
            void restoreFinished(PropagateItemJob *restore, SyncFileItem::Status status)
            {
                restore->setParent(this);
                // Set before the slot is called: the slot is passed just a status and has to reach
                // the restore item's message through this member.
                _restoreJob = restore;
                slotRestoreJobFinished(status);
            }
        };
        auto item = makeItem(QStringLiteral("shared/f.txt"), SyncFileItem::NoStatus, 0);
        auto restoreItem = makeItem(QStringLiteral("shared/f.txt"), SyncFileItem::NoStatus, 0);
        restoreItem->_errorString = QStringLiteral("Not allowed to remove, restoring");
        auto *job = new RefusedJob(_propagator.data(), item);
        job->restoreFinished(new ReportingJob(_propagator.data(), restoreItem), SyncFileItem::Status(restoreStatus));

        QTEST(int(item->_status), "finalStatus");
        QTEST(item->_errorString, "errorText");
        QVERIFY(restoreItem->_errorString.isEmpty()); // the message moved to this item
    }

    // Whether the copy is queued for upload depends on the server's capability and on the item
    // being a file; the name carries the user just where the capability is on.
    void testCreateConflict_data()
    {
        QTest::addColumn<bool>("uploadConflicts");
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<QString>("expectedName");
        QTest::addColumn<bool>("queued");

        // "Ann/(x)" appears as "Ann_x_": the pair "/(" leaves one underscore and ")" another.
        QTest::newRow("with upload") << true << false
                                     << QStringLiteral("a/report (conflicted copy Ann_x_ 2021-03-04 050607).txt") << true;
        QTest::newRow("without upload") << false << false
                                        << QStringLiteral("a/report (conflicted copy 2021-03-04 050607).txt") << false;
        QTest::newRow("folder never uploaded")
            << true << true << QStringLiteral("a/report (conflicted copy Ann_x_ 2021-03-04 050607).txt") << false;
    }

    void testCreateConflict()
    {
        QFETCH(bool, uploadConflicts);
        QFETCH(bool, isFolder);
        QFETCH(QString, expectedName);

        AccountPtr account = Account::create();
        account->setCapabilities({ { QStringLiteral("uploadConflictFiles"), uploadConflicts } });
        // The user name is sanitised: no "/" and no brackets reach the file name.
        account->setDavDisplayName(QStringLiteral("Ann/(x)"));
        // Replaces the propagator from init(), whose account has neither the capability nor a
        // display name. The journal stays the same.
        _propagator.reset(new SkarvelPropagator(account, _root, QStringLiteral("remote/"),
                                                _journal.data(), _bulkBlackList));

        const QString local = _propagator->fullLocalPath(QStringLiteral("a/report.txt"));
        // In the folder row a/report.txt itself becomes a directory; otherwise just its parent is
        // made.
        QVERIFY(QDir().mkpath(isFolder ? local : _root + QStringLiteral("a")));
        if (!isFolder) {
            QFile file(local);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("mine");
        }
        // The stamp in the expected names is this time, 05:06:07 written as 050607.
        const qint64 modtime = QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC).toSecsSinceEpoch();
        // The block above has ended, so QFile has written out and closed the file; doing that
        // later would move the modification time again.
        FileSystem::setModTime(local, modtime);

        // The last synced state of the file. The conflict record takes its etag and file id from
        // here, so that the copy can be traced back to the version it grew from.
        SyncJournalFileRecord base;
        base._path = "a/report.txt";
        base._etag = "base-etag";
        base._fileId = "base-id";
        base._modtime = modtime;
        base._type = ItemTypeFile;
        QVERIFY(_journal->setFileRecord(base));

        auto item = makeItem(QStringLiteral("a/report.txt"), SyncFileItem::NoStatus, 0);
        item->_previousModtime = modtime;
        // The length of "mine", which the queued upload is later expected to have.
        item->_previousSize = 4;
        PropagatorCompositeJob composite(_propagator.data());
        QSignalSpy newItems(_propagator.data(), &SkarvelPropagator::newItem);
        QString error;
        QVERIFY(_propagator->createConflict(item, &composite, &error));

        // The local file was moved, not copied, which leaves its old path free for the server's
        // version.
        QVERIFY(!QFileInfo::exists(local));
        QVERIFY(QFileInfo::exists(_propagator->fullLocalPath(expectedName)));
        QVERIFY(_propagator->_anotherSyncNeeded);
        const ConflictRecord record = _journal->conflictRecord(expectedName.toUtf8());
        QCOMPARE(record.initialBasePath, QByteArray("a/report.txt"));
        QCOMPARE(record.baseEtag, QByteArray("base-etag"));
        QCOMPARE(record.baseFileId, QByteArray("base-id"));
        QCOMPARE(record.baseModtime, modtime);

        QFETCH(bool, queued);
        // The new job goes to the composite passed in, and newItem is sent along with it; where
        // nothing is uploaded neither may happen.
        QCOMPARE(composite._tasksToDo.size(), queued ? 1 : 0);
        QCOMPARE(newItems.count(), queued ? 1 : 0);
        if (queued) {
            const SyncFileItemPtr upload = composite._tasksToDo.first();
            QCOMPARE(upload->_file, expectedName);
            QCOMPARE(upload->_direction, SyncFileItem::Up);
            QCOMPARE(upload->_instruction, FsWalkEnums::FSWALK_INSTRUCTION_NEW);
            QCOMPARE(upload->_size, qint64(4));
            QCOMPARE(upload->_modtime, modtime);
        }
    }

    // The copy's name depends on the modification time, so a second conflict with the same time
    // meets a file that is already there. createConflict() has to give up and leave both files as
    // they are.
    void testCreateConflictKeepsExistingCopy()
    {
        const QString local = _propagator->fullLocalPath(QStringLiteral("f.txt"));
        const qint64 modtime = QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC).toSecsSinceEpoch();
        const QString copy = _propagator->fullLocalPath(QStringLiteral("f (conflicted copy 2021-03-04 050607).txt"));
        for (const QString &path : { local, copy }) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Each file holds its own path, so a replaced copy would show in its content.
            file.write(path.toUtf8());
            file.close();
            FileSystem::setModTime(path, modtime);
        }
        QString error;
        QVERIFY(!_propagator->createConflict(makeItem(QStringLiteral("f.txt"), SyncFileItem::NoStatus, 0), nullptr,
                                             &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(QFileInfo::exists(local));
        QFile kept(copy);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), copy.toUtf8());

        // Without a file on disk there is no modification time to build the name from. The error
        // string is reused and must now hold this other message.
        QVERIFY(!_propagator->createConflict(makeItem(QStringLiteral("missing.txt"), SyncFileItem::NoStatus, 0),
                                             nullptr, &error));
        QVERIFY(error.startsWith(QStringLiteral("Impossible to get modification time for file in conflict")));
    }

    // A name that differs just in case from an existing file cannot be placed beside it on some
    // file systems. The existing file stays, and the download is moved aside under a name of its
    // own.
    void testCreateCaseClashConflict_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("renameTarget");
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QByteArray>("basePath");
        QTest::newRow("download") << int(ItemTypeFile) << QString() << QStringLiteral("a/hello.txt")
                                  << QByteArray("a/hello.txt");
        // With a rename target set, the record names a/Hello.txt, where the item was meant to go,
        // and not its old path.
        QTest::newRow("moved item records its target")
            << int(ItemTypeFile) << QStringLiteral("a/Hello.txt") << QStringLiteral("a/hello.txt")
            << QByteArray("a/Hello.txt");
        // The time is read from the placeholder on disk, but the record's base path goes without
        // the suffix.
        QTest::newRow("placeholder download reads the placeholder")
            << int(ItemTypeVirtualFileDownload) << QString() << QStringLiteral("a/hello.txt.vantora")
            << QByteArray("a/hello.txt");
    }

    void testCreateCaseClashConflict()
    {
        QFETCH(int, type);
        QFETCH(QString, renameTarget);
        QFETCH(QString, existing);
        SyncOptions options;
        // Set for the plain file rows too, which shows that the suffix is not added to ordinary
        // items.
        options._vfs = QSharedPointer<Vfs>(new SuffixVfs);
        _propagator->setSyncOptions(options);

        const qint64 modtime = QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC).toSecsSinceEpoch();
        QVERIFY(QDir().mkpath(_root + QStringLiteral("a")));
        writeFileWithTime(_propagator->fullLocalPath(existing), "existing", modtime);
        const QString downloaded = _root + QStringLiteral("a/.hello.txt.~tmp");
        // 100 seconds newer than the existing file, so a copy named after the wrong file would
        // carry 050747 instead of 050607.
        writeFileWithTime(downloaded, "incoming", modtime + 100);

        SyncJournalFileRecord base;
        base._path = "a/hello.txt";
        base._etag = "base-etag";
        base._fileId = "base-id";
        base._type = ItemTypeFile;
        QVERIFY(_journal->setFileRecord(base));

        auto item = makeItem(QStringLiteral("a/hello.txt"), SyncFileItem::NoStatus, 0);
        item->_type = ItemType(type);
        item->_renameTarget = renameTarget;
        // Differs from the times of both files, so the record's base time can be traced to the
        // item.
        item->_previousModtime = modtime - 5;
        QSignalSpy touched(_propagator.data(), &SkarvelPropagator::touchedFile);
        // Returns an optional error, so an empty result is success, the reverse of
        // createConflict(), which returns true.
        QVERIFY(!_propagator->createCaseClashConflict(item, downloaded));

        // The copy is named after the existing file's time and holds the incoming content.
        const QString copy = QStringLiteral("a/hello (case clash from 2021-03-04 050607).txt");
        QFile moved(_propagator->fullLocalPath(copy));
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), QByteArray("incoming"));
        QVERIFY(!QFileInfo::exists(downloaded));
        QFile kept(_propagator->fullLocalPath(existing));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("existing"));
        QCOMPARE(touched.count(), 2);
        QVERIFY(_propagator->_anotherSyncNeeded);

        const ConflictRecord record = _journal->caseConflictRecordByPath(copy);
        QCOMPARE(record.path, copy.toUtf8());
        QTEST(record.initialBasePath, "basePath");
        QCOMPARE(record.baseEtag, QByteArray("base-etag"));
        QCOMPARE(record.baseFileId, QByteArray("base-id"));
        QCOMPARE(record.baseModtime, modtime - 5);
        // Case clashes are recorded apart from ordinary conflicts and must not turn up in that
        // list.
        QVERIFY(_journal->conflictRecordPaths().isEmpty());
    }

    void testCreateCaseClashConflictRefuses()
    {
        const qint64 modtime = QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC).toSecsSinceEpoch();
        const QString downloaded = _root + QStringLiteral(".hello.txt.~tmp");
        writeFileWithTime(downloaded, "incoming", modtime);
        writeFileWithTime(_propagator->fullLocalPath(QStringLiteral("hello.txt")), "existing", modtime);
        // An earlier copy with the same time stamp is never replaced.
        const QString copy = _propagator->fullLocalPath(QStringLiteral("hello (case clash from 2021-03-04 050607).txt"));
        writeFileWithTime(copy, "earlier copy", modtime);

        auto item = makeItem(QStringLiteral("hello.txt"), SyncFileItem::NoStatus, 0);
        item->_type = ItemTypeFile;
        // A set result is the error: the name built from the existing file's time is already
        // taken.
        QVERIFY(_propagator->createCaseClashConflict(item, downloaded));
        QFile earlier(copy);
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        QCOMPARE(earlier.readAll(), QByteArray("earlier copy"));
        // The download stays where it is, so its content is not lost, and no record is written for
        // a copy that was not made.
        QVERIFY(QFileInfo::exists(downloaded));
        QVERIFY(_journal->caseClashConflictRecordPaths().isEmpty());

        // A folder has no file to compare with: nothing is moved.
        QVERIFY(QDir().mkpath(_root + QStringLiteral("dir")));
        auto folder = makeItem(QStringLiteral("dir"), SyncFileItem::NoStatus, 0);
        folder->_type = ItemTypeDirectory;
        const Optional<QString> error = _propagator->createCaseClashConflict(folder, downloaded);
        QVERIFY(error);
        QVERIFY(error->startsWith(QStringLiteral("Impossible to get modification time for file in conflict")));
        QVERIFY(QFileInfo::exists(downloaded));
        // Neither refusal moved a file, so neither asks for another sync.
        QVERIFY(!_propagator->_anotherSyncNeeded);
    }

    // Maps a path to where its folder lies after renames made earlier in the run.
    void testAdjustRenamedPath()
    {
        _propagator->_renamedDirectories.insert(QStringLiteral("A"), QStringLiteral("X"));
        QCOMPARE(_propagator->adjustRenamedPath(QStringLiteral("A/B/c.txt")), QStringLiteral("X/B/c.txt"));
        _propagator->_renamedDirectories.insert(QStringLiteral("A/B"), QStringLiteral("Y"));
        // The nearest renamed parent decides: once A/B has its own entry, Y replaces all of A/B
        // and the entry for A is not applied.
        QCOMPARE(_propagator->adjustRenamedPath(QStringLiteral("A/B/c.txt")), QStringLiteral("Y/c.txt"));
        QCOMPARE(_propagator->adjustRenamedPath(QStringLiteral("Q/c.txt")), QStringLiteral("Q/c.txt"));
        // Just the parents of a path are looked up. A itself is in the map, yet it comes back
        // unchanged.
        QCOMPARE(_propagator->adjustRenamedPath(QStringLiteral("A")), QStringLiteral("A"));
    }

    void testErrorCategory_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("category");

        const int none = int(ErrorCategory::NoError), net = int(ErrorCategory::NetworkError),
                  generic = int(ErrorCategory::GenericError);
        // Pairs of a network error number and its expected category. Neighbouring numbers mark
        // where the category changes: 105 is generic and 106 none, 302 generic and 303 none, 403
        // generic and 404 none.
        const QVector<QPair<int, int>> rows = { { 0, none },   { 2, net },      { 7, net },      { 1, generic },
                                                { 5, generic }, { 11, generic }, { 12, none },    { 99, generic },
                                                { 105, generic }, { 106, none }, { 199, generic }, { 207, generic },
                                                { 299, generic }, { 302, generic }, { 303, none }, { 399, generic },
                                                { 403, generic }, { 404, none },  { 499, generic }, { 500, none } };
        // The number serves as the row's name, so a failure report shows which one was mapped
        // differently.
        for (const auto &row : rows)
            QTest::newRow(qPrintable(QString::number(row.first))) << row.first << row.second;
    }

    void testErrorCategory()
    {
        QFETCH(int, error);
        QTEST(int(PropagatorJob::errorCategoryFromNetworkError(QNetworkReply::NetworkError(error))), "category");
    }
};

QTEST_GUILESS_MAIN(TestCompletion)
#include "testcompletion.moc"
