// SPDX-License-Identifier: GPL-2.0-or-later
// The tray controller: keeps the tray icon and tooltip in step with accounts and folders, answers
// tray clicks, turns log-channel messages into notifications and opens the program's windows.
// The application creates one and owns it; the controller owns the tray's QML engine.
#pragma once

#include "accountstate.h"
#include "logbrowser.h"
#include "settingsdialog.h"
#include "progressinfo.h"
#include "syncresult.h"
#include "systray.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QVector>

class QWidget;

namespace SKV {

class Account;
class Application;
class Folder;

// Registers the tray's QML types and singletons under the module "example.vantora.desktopclient" 1.0.
void registerTrayQmlTypes();

class skarvelGui : public QObject
{
    Q_OBJECT
public:
    explicit skarvelGui(QObject *parent);

    // What the overall status reads of one account and one folder.
    struct AccountSummary
    {
        QString displayName;
        AccountState::State state = AccountState::Disconnected;
        QStringList connectionErrors;
    };
    struct FolderSummary
    {
        QString shortPath;
        bool paused = false;
        SyncResult::Status status = SyncResult::Undefined;
        bool hasUnresolvedConflicts = false;
        // Encrypted folders the last run left out until the mnemonic is entered, as the user reads them.
        QString awaitingMnemonic;
        // Items the last run left until their back-off ends, and when they are tried again.
        QString awaitingRetry;
        // What the last run failed with, in its own words.
        QStringList errors;
        // The encrypted folders wait for the keychain, which did not answer, not for the mnemonic.
        bool keysAwaitKeychain = false;
    };
    struct TrayStatus
    {
        bool offline = false; // else the sync-state icon of iconStatus
        SyncResult::Status iconStatus = SyncResult::Undefined;
        QString toolTip;
    };
    static TrayStatus computeOverallStatus(const QVector<AccountSummary> &accounts,
                                           const QVector<FolderSummary> &folders);

    static QSize settingsDialogSize() { return QSize(800, 500); }

    void createTray();
    void hideAndShowTray();
    static void raiseDialog(QWidget *raiseWidget);
    QQmlApplicationEngine *trayEngine() const { return _engine; }
    SettingsDialog *settingsDialog() const { return _settingsDialog; }

public Q_SLOTS:
    void slotTrayClicked(QSystemTrayIcon::ActivationReason reason);
    void slotAccountStateChanged();
    void slotComputeOverallSyncStatus();
    void slotFoldersChanged();
    void slotSyncStateChange(SKV::Folder *folder);
    void slotFolderOpenAction(const QString &alias);
    void slotUpdateProgress(const QString &folder, const SKV::ProgressInfo &progress);
    void slotNewAccountWizard();
    void slotOpenMainDialog();
    void slotOpenSettingsDialog();
    void slotShowSettings();
    void slotSettingsDialogActivated();
    void slotHelp();
    void slotShowShareDialog(const QString &localPath);
    void slotShowFileActivityDialog(const QString &localPath);
    void slotShowTrayMessage(const QString &title, const QString &message);
    void slotShowOptionalTrayMessage(const QString &title, const QString &message);
    void slotShowGuiMessage(const QString &title, const QString &message);
    void slotShutdown();
    void slotToggleLogBrowser();
    void slotTrayMessageIfServerUnsupported(SKV::Account *account);

Q_SIGNALS:
    void isShowingSettingsDialog();

private:
    QPointer<Systray> _tray;
    QPointer<QQmlApplicationEngine> _engine;
    QPointer<SettingsDialog> _settingsDialog;
    QPointer<LogBrowser> _logBrowser;
    // The last balloon about the sync; it is taken down once every folder is synced.
    QString _syncBalloonTitle;
    QString _syncBalloonMessage;
};

} // namespace SKV
