// SPDX-License-Identifier: GPL-2.0-or-later
#include "tooltipupdater.h"

#include <QCursor>
#include <QHelpEvent>
#include <QToolTip>
#include <QTreeView>

namespace SKV {

// Remembers where the last tool-tip event happened and, when the model reports a changed tool-tip
// role, shows the text of the index now under the mouse at that spot. The view must already have
// its model, because the signal is connected once, here.
ToolTipUpdater::ToolTipUpdater(QTreeView *treeView)
    : QObject(treeView)
    , _treeView(treeView)
{
    connect(_treeView->model(), &QAbstractItemModel::dataChanged, this, &ToolTipUpdater::dataChanged);
    _treeView->viewport()->installEventFilter(this);
}

bool ToolTipUpdater::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::ToolTip)
        _toolTipPos = static_cast<QHelpEvent *>(event)->globalPos();
    // False lets the view handle the event and show the tip itself.
    return false;
}

void ToolTipUpdater::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles)
{
    if (!QToolTip::isVisible() || !roles.contains(Qt::ToolTipRole) || _toolTipPos.isNull())
        return;

    const QModelIndex hovered = _treeView->indexAt(_treeView->viewport()->mapFromGlobal(QCursor::pos()));
    if (topLeft == bottomRight && topLeft != hovered)
        return;

    QToolTip::showText(_toolTipPos, _treeView->model()->data(hovered, Qt::ToolTipRole).toString());
}

} // namespace SKV
