// SPDX-License-Identifier: GPL-2.0-or-later
// The sorting proxy every activity list view reads through: placeholders, kinds of entries,
// problems and times in one fixed order. The view that creates it owns it.
#pragma once

#include <QSortFilterProxyModel>

namespace SKV {

class SortedActivityListModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit SortedActivityListModel(QObject *parent = nullptr);

protected:
    bool lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const override;
};

} // namespace SKV
