// SPDX-License-Identifier: GPL-2.0-or-later
// Shows the share model's rows in display order: the public-link placeholder first, the public
// links by label, the other shares grouped by kind and ordered by recipient, the internal link
// last. Created by the QML share view, which sets its source model.
#pragma once

#include <QLoggingCategory>
#include <QSortFilterProxyModel>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcSortedShareModel)

class SortedShareModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit SortedShareModel(QObject *parent = nullptr);

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};

} // namespace SKV
