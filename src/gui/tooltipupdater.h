// SPDX-License-Identifier: GPL-2.0-or-later
// Keeps the visible tool tip of a tree view current when the model changes the tool-tip
// text under the mouse. A child of the tree view.
#pragma once

#include <QModelIndex>
#include <QObject>
#include <QPoint>
#include <QVector>

class QTreeView;

namespace SKV {

class ToolTipUpdater : public QObject
{
    Q_OBJECT
public:
    explicit ToolTipUpdater(QTreeView *treeView);

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private Q_SLOTS:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles);

private:
    QTreeView *_treeView;
    QPoint _toolTipPos;
};

} // namespace SKV
