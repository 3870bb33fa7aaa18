// SPDX-License-Identifier: GPL-2.0-or-later
#include "mousecursorchanger.h"

#include "folderstatusdelegate.h"
#include "folderstatusmodel.h"
#include "folderstatusview.h"

#include <QHoverEvent>

namespace SKV {

// Recomputes the cursor on each hover move, starting from the arrow, so leaving a hot area resets
// it without a separate leave event. The hot areas come from the delegate's own geometry
// functions.
MouseCursorChanger::MouseCursorChanger(QObject *parent)
    : QObject(parent)
{
}

bool MouseCursorChanger::eventFilter(QObject *watched, QEvent *event)
{
    // Both pointers start as null, and hover moves are ignored until they are set.
    if (event->type() == QEvent::HoverMove && folderList && model) {
        Qt::CursorShape shape = Qt::ArrowCursor;
        // Hover positions are the list's own; rows live in its viewport.
        const QPoint pos = folderList->viewport()->mapFrom(folderList, static_cast<QHoverEvent *>(event)->pos());
        const QModelIndex index = folderList->indexAt(pos);
        if (index.isValid() && model->classify(index) == FolderStatusModel::RootFolder) {
            const QRect rect = folderList->visualRect(index);
            if (FolderStatusDelegate::errorsListRect(rect).contains(pos)
                || FolderStatusDelegate::optionsButtonRect(rect, folderList->layoutDirection()).contains(pos)) {
                shape = Qt::PointingHandCursor;
            }
        }
        folderList->setCursor(shape);
    }
    // Hover events are passed on, so the list still handles them itself.
    return QObject::eventFilter(watched, event);
}

} // namespace SKV
