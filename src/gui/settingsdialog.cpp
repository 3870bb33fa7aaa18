// SPDX-License-Identifier: GPL-2.0-or-later
#include "settingsdialog.h"

#include "skarvelgui.h"
#include "theme.h"

#include <QEvent>

namespace SKV {

SettingsDialog::SettingsDialog(skarvelGui *gui, QWidget *parent)
    : QDialog(parent)
{
    Q_UNUSED(gui)
    setObjectName(QStringLiteral("Settings"));
    setWindowTitle(tr("%1 Settings").arg(Theme::instance()->appNameGUI()));
    resize(skarvelGui::settingsDialogSize());
}

bool SettingsDialog::event(QEvent *e)
{
    if (e->type() == QEvent::WindowActivate)
        Q_EMIT activated();
    return QDialog::event(e);
}

} // namespace SKV
