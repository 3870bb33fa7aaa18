// SPDX-License-Identifier: GPL-2.0-or-later
// The tray controller: the tray icon, the tray window, the settings and log windows. The
// application creates it after the accounts are restored and holds it in a guarded pointer.
// For now its operations only log: the tray and its windows are not built yet.
#pragma once

#include <QObject>
#include <QString>

class QWidget;

namespace SKV {

class Account;
class Application;

class skarvelGui : public QObject
{
    Q_OBJECT
public:
    explicit skarvelGui(Application *parent);

    void createTray();
    void hideAndShowTray();
    static void raiseDialog(QWidget *raiseWidget);

public Q_SLOTS:
    void slotAccountStateChanged();
    void slotComputeOverallSyncStatus();
    void slotNewAccountWizard();
    void slotOpenMainDialog();
    void slotOpenSettingsDialog();
    void slotShowShareDialog(const QString &localPath);
    void slotShowFileActivityDialog(const QString &localPath);
    void slotShutdown();
    void slotToggleLogBrowser();
    void slotTrayMessageIfServerUnsupported(SKV::Account *account);

Q_SIGNALS:
    void isShowingSettingsDialog();
};

} // namespace SKV
