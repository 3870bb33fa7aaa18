// SPDX-License-Identifier: GPL-2.0-or-later
#include "skarvelgui.h"
#include "application.h"

#include <QLoggingCategory>
#include <QWidget>

namespace SKV {

Q_LOGGING_CATEGORY(lcTrayController, "corvane.gui.tray.controller", QtInfoMsg)

skarvelGui::skarvelGui(Application *parent)
    : QObject(parent)
{
    qCInfo(lcTrayController) << "Tray controller created";
}

void skarvelGui::createTray()
{
    qCInfo(lcTrayController) << "createTray: the tray window is not built yet";
}

void skarvelGui::hideAndShowTray()
{
    qCInfo(lcTrayController) << "hideAndShowTray";
}

void skarvelGui::raiseDialog(QWidget *raiseWidget)
{
    if (!raiseWidget || raiseWidget->parentWidget())
        return;
    raiseWidget->showNormal();
    raiseWidget->raise();
    raiseWidget->activateWindow();
}

void skarvelGui::slotAccountStateChanged()
{
    qCInfo(lcTrayController) << "slotAccountStateChanged";
}

void skarvelGui::slotComputeOverallSyncStatus()
{
    qCInfo(lcTrayController) << "slotComputeOverallSyncStatus";
}

void skarvelGui::slotNewAccountWizard()
{
    qCInfo(lcTrayController) << "slotNewAccountWizard: the setup wizard is not built yet";
}

void skarvelGui::slotOpenMainDialog()
{
    qCInfo(lcTrayController) << "slotOpenMainDialog: the tray window is not built yet";
}

void skarvelGui::slotOpenSettingsDialog()
{
    qCInfo(lcTrayController) << "slotOpenSettingsDialog: the settings window is not built yet";
}

void skarvelGui::slotShowShareDialog(const QString &localPath)
{
    qCInfo(lcTrayController) << "slotShowShareDialog" << localPath;
}

void skarvelGui::slotShowFileActivityDialog(const QString &localPath)
{
    qCInfo(lcTrayController) << "slotShowFileActivityDialog" << localPath;
}

void skarvelGui::slotShutdown()
{
    qCInfo(lcTrayController) << "slotShutdown";
}

void skarvelGui::slotToggleLogBrowser()
{
    qCInfo(lcTrayController) << "slotToggleLogBrowser: the log window is not built yet";
}

void skarvelGui::slotTrayMessageIfServerUnsupported(Account *account)
{
    Q_UNUSED(account)
    qCInfo(lcTrayController) << "slotTrayMessageIfServerUnsupported";
}

} // namespace SKV
