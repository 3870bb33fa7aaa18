// SPDX-License-Identifier: GPL-2.0-or-later
// The order in which the tray's activity views list their rows.
#include "activitylistmodel.h"
#include "sortedactivitylistmodel.h"

#include <QTest>

using namespace SKV;

namespace {
// Fills an ActivityListModel with made-up activities and reads their ids back through a
// SortedActivityListModel on top of it, so that a list of ids states the order a view would show.
// The table-driven test attaches the sorting model to a source that is already full, the other one
// attaches it first and adds the rows afterwards. All times count back from this fixed UTC moment,
// so no result depends on the clock or the time zone of the machine.
const QDateTime noon(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC);

// The id serves as the row's label in the expected lists. A larger minutesAgo is an older entry:
// 30 gives 11:30, 5 gives 11:55. Rows that leave out both statuses differ by kind and time alone.
Activity entry(qint64 id, Activity::Type type, int minutesAgo = 0,
               SyncFileItem::Status item = SyncFileItem::NoStatus, SyncResult::Status run = SyncResult::Undefined)
{
    Activity activity;
    activity.id = id;
    activity.type = type;
    activity.dateTime = noon.addSecs(-60 * minutesAgo);
    activity.syncFileItemStatus = item;
    activity.syncResultStatus = run;
    return activity;
}

// Goes through the plain model interface by row number, so it sees the order of whatever model it
// is given, here the sorted one and not its source.
QList<qint64> sortedIds(const QAbstractItemModel &model)
{
    QList<qint64> ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.append(model.index(row, 0).data(ActivityListModel::ActivityRole).value<Activity>().id);
    return ids;
}
} // namespace

class TestSortedActivityListModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sortsRows_data()
    {
        QTest::addColumn<ActivityList>("rows"); // in source order
        QTest::addColumn<QList<qint64>>("expected");

        // All six share one time, so the kind decides, and for the two file items their status.
        // The ids name the expected places: the fetching row comes first and the more-available
        // row last, although neither stands there in the source.
        QTest::newRow("kinds") << ActivityList{entry(5, Activity::ActivityType),
                                               entry(6, Activity::DummyMoreActivitiesAvailableType),
                                               entry(4, Activity::SyncFileItemType, 0, SyncFileItem::Success),
                                               entry(3, Activity::SyncFileItemType, 0, SyncFileItem::NormalError),
                                               entry(2, Activity::NotificationType),
                                               entry(1, Activity::DummyFetchingActivityType)}
                               << QList<qint64>{1, 2, 3, 4, 5, 6};
        QTest::newRow("newer first") << ActivityList{entry(1, Activity::ActivityType, 30), entry(2, Activity::ActivityType, 5)}
                                     << QList<qint64>{2, 1};
        // The conflict is ten minutes older. If time decided first, the result would be 1, 2, so
        // this row shows that the item status outranks the time.
        QTest::newRow("conflict before success")
            << ActivityList{entry(1, Activity::SyncFileItemType, 0, SyncFileItem::Success),
                            entry(2, Activity::SyncFileItemType, 10, SyncFileItem::Conflict)}
            << QList<qint64>{2, 1};
        QTest::newRow("no status before success")
            << ActivityList{entry(1, Activity::SyncFileItemType, 0, SyncFileItem::Success),
                            entry(2, Activity::SyncFileItemType, 10, SyncFileItem::NoStatus)}
            << QList<qint64>{2, 1};
        QTest::newRow("failed run before successful run")
            << ActivityList{entry(1, Activity::SyncResultType, 0, SyncFileItem::NoStatus, SyncResult::Success),
                            entry(2, Activity::SyncResultType, 10, SyncFileItem::NoStatus, SyncResult::Error)}
            << QList<qint64>{2, 1};
        // An undefined and a successful run compare as equal whatever their times.
        QTest::newRow("undefined and successful run keep their order")
            << ActivityList{entry(1, Activity::SyncResultType, 10, SyncFileItem::NoStatus, SyncResult::Undefined),
                            entry(2, Activity::SyncResultType, 0, SyncFileItem::NoStatus, SyncResult::Success)}
            << QList<qint64>{1, 2};
        // The ids are neither rising nor falling, so a hidden tie-break by id, or a sort that
        // isn't stable, would show up here.
        QTest::newRow("equal rows keep their order")
            << ActivityList{entry(3, Activity::ActivityType), entry(1, Activity::ActivityType), entry(2, Activity::ActivityType)}
            << QList<qint64>{3, 1, 2};
    }
    void sortsRows()
    {
        QFETCH(ActivityList, rows);
        QFETCH(QList<qint64>, expected);
        ActivityListModel source;
        for (const Activity &activity : qAsConst(rows))
            source.addSyncFileItemToActivityList(activity);

        SortedActivityListModel sorted;
        // No sort is asked for: attaching the source must be enough to order the rows it already
        // holds.
        sorted.setSourceModel(&source);
        QCOMPARE(sortedIds(sorted), expected);
    }

    // Rows added while a view shows the list land in their place.
    void keepsTheOrderWhileRowsArrive()
    {
        ActivityListModel source;
        SortedActivityListModel sorted;
        sorted.setSourceModel(&source);
        // The ids arrive as 4, 5, 3, 2, 1, so each row after the second has to move ahead of rows
        // already in place. Entry 3 is from 11:55 and goes before entry 4 from 11:50.
        source.addSyncFileItemToActivityList(entry(4, Activity::ActivityType, 10));
        source.addSyncFileItemToActivityList(entry(5, Activity::DummyMoreActivitiesAvailableType));
        source.addSyncFileItemToActivityList(entry(3, Activity::ActivityType, 5));
        source.addNotificationToActivityList(entry(2, Activity::NotificationType));
        source.addSyncFileItemToActivityList(entry(1, Activity::DummyFetchingActivityType));
        // The extra parentheses keep the preprocessor from taking the commas of the list as
        // separators between macro arguments.
        QCOMPARE(sortedIds(sorted), (QList<qint64>{1, 2, 3, 4, 5}));
    }
};

QTEST_MAIN(TestSortedActivityListModel)
#include "testsortedactivitylistmodel.moc"
