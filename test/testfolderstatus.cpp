// SPDX-License-Identifier: GPL-2.0-or-later
#include "errorblacklistclock.h"
#include "folderman.h"

#include <QScopeGuard>

#include <QTest>

using namespace SKV;

using Summaries = QVector<FolderMan::FolderSyncSummary>;
// QTest can carry this list in a table column, and QFETCH can read it back, only if the type is
// known to Qt's meta-type system.
Q_DECLARE_METATYPE(Summaries)

namespace {
// The summary is filled in the order paused, status, conflicts, while this helper takes the status
// first so that rows can leave out both flags. A new field in the struct has to be matched here.
FolderMan::FolderSyncSummary folder(SyncResult::Status status, bool paused = false, bool conflicts = false)
{
    return {paused, status, conflicts};
}
} // namespace

// Checks how FolderMan turns sync results into one overall status and into tooltip texts. QTest
// runs each private slot as a test and pairs it with the slot of the same name plus "_data" by
// name, not by position, running it once per row. The column names and types in a data slot must
// therefore match the QFETCH calls of its test. The functions under test are static, so no
// FolderMan is created.
class TestFolderStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void overallStatus_data()
    {
        QTest::addColumn<Summaries>("folders");
        QTest::addColumn<SyncResult::Status>("expected");
        QTest::addColumn<bool>("conflicts");

        QTest::newRow("none") << Summaries{} << SyncResult::Undefined << false;
        // A single folder is reported differently from several: Undefined alone gives Error, while
        // the "nothing counted" row below mixes it with NotYetStarted and gives Undefined.
        QTest::newRow("one undefined shows an error") << Summaries{folder(SyncResult::Undefined)} << SyncResult::Error << false;
        QTest::newRow("one problem shows success") << Summaries{folder(SyncResult::Problem)} << SyncResult::Success << false;
        QTest::newRow("one paused") << Summaries{folder(SyncResult::Success, true)} << SyncResult::Paused << false;
        QTest::newRow("one running") << Summaries{folder(SyncResult::SyncRunning)} << SyncResult::SyncRunning << false;
        QTest::newRow("one with conflicts")
            << Summaries{folder(SyncResult::Success, false, true)} << SyncResult::Success << true;
        QTest::newRow("error wins over running")
            << Summaries{folder(SyncResult::Error), folder(SyncResult::SyncRunning)} << SyncResult::Error << false;
        QTest::newRow("setup error counts as error")
            << Summaries{folder(SyncResult::SetupError), folder(SyncResult::Success)} << SyncResult::Error << false;
        // The paused flag outweighs the folder's own result, so the Error of the second folder
        // doesn't surface here.
        QTest::newRow("all paused")
            << Summaries{folder(SyncResult::Success, true), folder(SyncResult::Error, true)} << SyncResult::Paused << false;
        // Both folders have the paused flag unset, so here Paused has to come from the statuses
        // alone.
        QTest::newRow("aborted and paused results count as paused")
            << Summaries{folder(SyncResult::SyncAbortRequested), folder(SyncResult::Paused)} << SyncResult::Paused << false;
        // One active folder is enough to leave the paused state: the paused one is passed over and
        // the other's Success is the result.
        QTest::newRow("paused and success")
            << Summaries{folder(SyncResult::Success, true), folder(SyncResult::Success)} << SyncResult::Success << false;
        // SyncPrepare is reported as SyncRunning, and it outranks the finished folder, whose
        // Problem would otherwise count as Success.
        QTest::newRow("running over good")
            << Summaries{folder(SyncResult::SyncPrepare), folder(SyncResult::Problem)} << SyncResult::SyncRunning << false;
        QTest::newRow("nothing counted")
            << Summaries{folder(SyncResult::Undefined), folder(SyncResult::NotYetStarted)} << SyncResult::Undefined << false;
        // Pausing takes a folder out of the status but not out of the conflict flag, which is true
        // here although the active folder has none.
        QTest::newRow("conflicts of a paused folder count")
            << Summaries{folder(SyncResult::Success, true, true), folder(SyncResult::Success)} << SyncResult::Success << true;
    }

    void overallStatus()
    {
        QFETCH(Summaries, folders);
        QFETCH(SyncResult::Status, expected);
        QFETCH(bool, conflicts);

        // Both outputs start with a value that the row doesn't expect: no row expects SetupError,
        // and the flag starts inverted. A call that leaves either of them unset therefore fails
        // the comparison.
        SyncResult::Status status = SyncResult::SetupError;
        bool unresolvedConflicts = !conflicts;
        FolderMan::trayOverallStatus(folders, &status, &unresolvedConflicts);
        QCOMPARE(status, expected);
        QCOMPARE(unresolvedConflicts, conflicts);
    }

    // Files skipped until their back-off ends ("waiting") replace "Last sync was successful.";
    // conflicts still come first, and a result that is no success keeps its own text.
    void tooltip_data()
    {
        QTest::addColumn<SyncResult::Status>("status");
        QTest::addColumn<bool>("conflicts");
        // This is the finished text to show, not a count or a time, so the rows can use the plain
        // marker "waiting" and look for it unchanged in the result.
        QTest::addColumn<QString>("awaitingRetry");
        QTest::addColumn<QString>("text");

        QTest::newRow("undefined") << SyncResult::Undefined << false << "" << "Undefined state.";
        QTest::newRow("not yet started") << SyncResult::NotYetStarted << false << "" << "Waiting to start syncing.";
        QTest::newRow("prepare") << SyncResult::SyncPrepare << false << "" << "Preparing for sync.";
        QTest::newRow("running") << SyncResult::SyncRunning << false << "" << "Sync is running.";
        QTest::newRow("abort") << SyncResult::SyncAbortRequested << false << "" << "Sync request was cancelled.";
        QTest::newRow("success") << SyncResult::Success << false << "" << "Last sync was successful.";
        QTest::newRow("success, conflicts") << SyncResult::Success << true << "" << "Sync finished with unresolved conflicts.";
        QTest::newRow("problem") << SyncResult::Problem << false << "" << "Last sync was successful.";
        QTest::newRow("problem, conflicts") << SyncResult::Problem << true << "" << "Sync finished with unresolved conflicts.";
        QTest::newRow("setup error") << SyncResult::SetupError << false << "" << "Setup error.";
        QTest::newRow("paused") << SyncResult::Paused << false << "" << "Sync is paused.";
        QTest::newRow("success, waiting") << SyncResult::Success << false << "waiting" << "waiting";
        QTest::newRow("problem, waiting") << SyncResult::Problem << false << "waiting" << "waiting";
        QTest::newRow("conflicts, waiting") << SyncResult::Problem << true << "waiting" << "Sync finished with unresolved conflicts.";
        // The waiting text replaces only the success message, so a sync in progress still shows
        // its own state.
        QTest::newRow("running, waiting") << SyncResult::SyncRunning << false << "waiting" << "Sync is running.";
    }

    // A failed run names its error: alone, the first of several, or that it failed at all.
    void errorTooltip_data()
    {
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QString>("text");
        const QString full = QStringLiteral("Insufficient storage on the server");
        QTest::newRow("none named") << QStringList() << "Last sync failed.";
        QTest::newRow("one") << QStringList{full} << full;
        // Repeated messages are merged before the choice between one and several, so two equal
        // entries read like a single error.
        QTest::newRow("one, twice") << QStringList{full, full} << full;
        // Three entries hold two distinct messages, so the text says 2 and quotes the one that
        // came first.
        QTest::newRow("several") << QStringList{full, QStringLiteral("Host not found"), full}
                                 << "2 errors, the first: Insufficient storage on the server";
    }
    void errorTooltip()
    {
        QFETCH(QStringList, errors);
        QFETCH(QString, text);
        QCOMPARE(FolderMan::trayTooltipStatusString(SyncResult::Error, false, false, QString(), errors), text);
        // The third argument is the paused flag. It adds a suffix to the error text and doesn't
        // replace it.
        QCOMPARE(FolderMan::trayTooltipStatusString(SyncResult::Error, false, true, QString(), errors),
                 text + QStringLiteral(" (Sync is paused)"));
    }

    // The rows leave out the Error status, whose text depends on the error list and is covered by
    // errorTooltip.
    void tooltip()
    {
        QFETCH(SyncResult::Status, status);
        QFETCH(bool, conflicts);
        QFETCH(QString, awaitingRetry);
        QFETCH(QString, text);

        QCOMPARE(FolderMan::trayTooltipStatusString(status, conflicts, false, awaitingRetry), text);
        // A paused result says so once.
        const QString paused = status == SyncResult::Paused ? text : text + QStringLiteral(" (Sync is paused)");
        QCOMPARE(FolderMan::trayTooltipStatusString(status, conflicts, true, awaitingRetry), paused);
    }

    // The earliest retry of the waiting files, as a time of day today, with the date later on.
    void nextRetryText()
    {
        // A fixed UTC time keeps the expected clock times independent of the day and time zone in
        // which the test runs.
        const QDateTime noon(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
        qint64 now = noon.toMSecsSinceEpoch();
        // The source captures the variable by reference, so assigning to it later moves the clock
        // without installing a new source.
        ErrorBlacklistClock::setSource([&now] { return now; });
        // A failing QCOMPARE returns early, so the reset sits in a guard. Without it, the clock
        // would keep a reference to a local variable that no longer exists.
        const auto restoreClock = qScopeGuard([] { ErrorBlacklistClock::setSource({}); });

        SyncResult result;
        QCOMPARE(FolderMan::nextRetryText(result), QString());
        // The later time, 12:02:05, goes in first, so a result that merely kept its first entry
        // would fail the check for 12:00:25.
        result.addItemAwaitingRetry(noon.addSecs(125));
        result.addItemAwaitingRetry(noon.addSecs(25));
        QCOMPARE(result.numItemsAwaitingRetry(), 2);
        QCOMPARE(result.nextRetryTime(), noon.addSecs(25));
        QCOMPARE(FolderMan::nextRetryText(result), QStringLiteral("2 file(s) not synced yet, next try at 12:00:25"));

        // With the clock a day back, at noon on 30 April, the same retry falls on the next day and
        // the text has to include the date. Only the year and the closing time are checked, which
        // leaves the layout of the date open.
        now = noon.addDays(-1).toMSecsSinceEpoch();
        const QString tomorrow = FolderMan::nextRetryText(result);
        QVERIFY2(tomorrow.contains(QLatin1String("2024")) && tomorrow.endsWith(QLatin1String("12:00:25")),
                 qPrintable(tomorrow));
    }
};

// The tests need no windows, so this main creates just a QCoreApplication and runs without a
// display. The moc include after it is needed because the Q_OBJECT class is defined in a source
// file.
QTEST_GUILESS_MAIN(TestFolderStatus)
#include "testfolderstatus.moc"
