// SPDX-License-Identifier: GPL-2.0-or-later
// The tree view of an account page's folder list: the add-folder row answers only inside its
// button. Owned by the account page.
#pragma once

#include <QTreeView>

namespace SKV {

class FolderStatusView : public QTreeView
{
    Q_OBJECT
public:
    explicit FolderStatusView(QWidget *parent = nullptr);

    QModelIndex indexAt(const QPoint &point) const override;
    QRect visualRect(const QModelIndex &index) const override;
};

} // namespace SKV
