// SPDX-License-Identifier: GPL-2.0-or-later
#include "toolbuttonaction.h"

#include <QToolBar>
#include <QToolButton>

namespace SKV {

// Makes an action whose toolbar button takes its label from the action and its object name from
// the text.
ToolButtonAction::ToolButtonAction(const QIcon &icon, const QString &text, QObject *parent)
    : QWidgetAction(parent)
{
    setText(text);
    setIcon(icon);
}

QWidget *ToolButtonAction::createWidget(QWidget *parent)
{
    auto *toolbar = qobject_cast<QToolBar *>(parent);
    if (!toolbar)
        return nullptr;

    auto *button = new QToolButton(toolbar);
    // The name keeps the text as it is now; a later setText reaches the label but not this name.
    button->setObjectName(QStringLiteral("settingsdialog_toolbutton_") + text());
    button->setDefaultAction(this);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    return button;
}

} // namespace SKV
