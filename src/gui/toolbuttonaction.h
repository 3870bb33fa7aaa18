// SPDX-License-Identifier: GPL-2.0-or-later
// A page button of the settings window: on a toolbar it becomes a tall tool button with the text
// under its icon; elsewhere it stays a plain action.
#pragma once

#include <QWidgetAction>

namespace SKV {

class ToolButtonAction : public QWidgetAction
{
    Q_OBJECT
public:
    ToolButtonAction(const QIcon &icon, const QString &text, QObject *parent);

protected:
    QWidget *createWidget(QWidget *parent) override;
};

} // namespace SKV
