// SPDX-License-Identifier: GPL-2.0-or-later
#include "folderstatusview.h"

#include "folderstatusdelegate.h"

namespace SKV {

// Shrinks a row flagged with AddButtonRole to its button: visualRect() swaps in the button's
// rectangle, and indexAt() tests the point against it.
FolderStatusView::FolderStatusView(QWidget *parent)
    : QTreeView(parent)
{
}

QModelIndex FolderStatusView::indexAt(const QPoint &point) const
{
    const QModelIndex index = QTreeView::indexAt(point);
    // Beside the button the result is an invalid index, as over empty space.
    if (index.data(FolderStatusDelegate::AddButtonRole).toBool() && !visualRect(index).contains(point))
        return {};
    return index;
}

QRect FolderStatusView::visualRect(const QModelIndex &index) const
{
    const QRect rect = QTreeView::visualRect(index);
    // An invalid index yields no data, so the role reads false and the base rectangle stands.
    if (index.data(FolderStatusDelegate::AddButtonRole).toBool())
        return FolderStatusDelegate::addButtonRect(rect, layoutDirection(), viewport());
    return rect;
}

} // namespace SKV
