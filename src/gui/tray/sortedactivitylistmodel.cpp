// SPDX-License-Identifier: GPL-2.0-or-later
#include "sortedactivitylistmodel.h"

#include "activity.h"
#include "activitylistmodel.h"

namespace SKV {

namespace {
// Orders the activity rows by comparing two entries at a time. lessThan reads both Activity values
// through ActivityRole and, after the placeholder checks, compares type, file status, sync result
// status and time, each deciding only when the ones before it are equal. The isProblem overloads
// pick out statuses that are neither unset nor successful.
bool isProblem(SyncFileItem::Status status)
{
    return status != SyncFileItem::NoStatus && status != SyncFileItem::Success;
}

bool isProblem(SyncResult::Status status)
{
    return status != SyncResult::Undefined && status != SyncResult::Success;
}
} // namespace

SortedActivityListModel::SortedActivityListModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    sort(0, Qt::AscendingOrder);
}

bool SortedActivityListModel::lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const
{
    if (!sourceLeft.isValid() || !sourceRight.isValid())
        return false;
    const auto left = sourceLeft.data(ActivityListModel::ActivityRole).value<Activity>();
    const auto right = sourceRight.data(ActivityListModel::ActivityRole).value<Activity>();

    if (left.type == Activity::DummyFetchingActivityType)
        return true;
    if (left.type == Activity::DummyMoreActivitiesAvailableType)
        return false;
    if (left.type != right.type)
        return left.type < right.type;
    if (left.syncFileItemStatus != right.syncFileItemStatus)
        return isProblem(left.syncFileItemStatus) || left.syncFileItemStatus < right.syncFileItemStatus;
    if (left.syncResultStatus != right.syncResultStatus)
        return isProblem(left.syncResultStatus);
    // The comparison is reversed on purpose: under the ascending sort, the later time counts as
    // smaller and so comes first.
    return left.dateTime > right.dateTime;
}

} // namespace SKV
