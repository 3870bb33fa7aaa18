// SPDX-License-Identifier: GPL-2.0-or-later
// The settings window's page for one account: connection message and security button, the
// end-to-end encryption bar, the quota, the folder tree with its selective-sync bar and the notice
// of folders left unsynced. The settings window owns the page; the page owns its form and model.
#pragma once

#include "accountfwd.h"
#include "accountstate.h"
#include "pinstate.h"
#include "folderstatusmodel.h"
#include "syncjournaldb.h"
#include "userinfo.h"

#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

// Declares a widget driven mainly through slots, covering account state, quota, encryption and
// folder actions, and reporting outward through its signals. Many folder slots take no folder
// argument and are named for the current one, while others are handed the folder, path or index to
// act on. The account is watched rather than owned, so it can vanish while the page is still open.
// Changes that must wait for a running sync are tracked by stored connections, which outlive the
// call that made them.
class QAction;

namespace SKV {

class Folder;
// Only declared here, so the destructor has to be defined where the generated form class is
// complete if it is to delete the form.
class Ui_AccountSettings;

// Shown before encrypting a folder that has virtual files; the callback runs on "Encrypt folder".
void showEnableE2eeWithVirtualFilesWarningDialog(std::function<void()> onAccept);

class AccountSettings : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(SKV::AccountState *accountState READ accountsState WRITE setAccountState)
public:
    AccountSettings(AccountState *accountState, QWidget *parent = nullptr);
    ~AccountSettings() override;

    QSize sizeHint() const override;
    // Swaps the pointer and nothing else: no signal is emitted, and the model and user info are
    // not told of the new account.
    void setAccountState(AccountState *accountState) { _accountState = accountState; }

    bool canEncryptOrDecrypt(const FolderStatusModel::SubFolderInfo *folderInfo);
    QAction *addActionToEncryptionMessage(const QString &actionTitle, const QString &actionId);

Q_SIGNALS:
    void folderChanged();
    void openFolderAlias(const QString &alias);
    void showIssuesList(SKV::AccountState *accountState);
    void styleChanged();

public Q_SLOTS:
    // Both arguments have the same type, so swapping total and used would still compile.
    void slotUpdateQuota(qint64 total, qint64 used);
    void slotAccountStateChanged();
    void slotStyleChanged();
    // Returns null once the account state has been destroyed, because the member is a QPointer.
    AccountState *accountsState() const { return _accountState; }
    void slotHideSelectiveSyncWidget();

protected Q_SLOTS:
    void slotToggleSignInState();
    void slotLinkActivated(const QString &link);
    void doExpand();

    // The parameters match QAbstractItemModel::dataChanged, so the slot can be connected to it
    // directly.
    void slotSelectiveSyncChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles);
    void refreshSelectiveSyncStatus();

    void slotMarkSubfolderEncrypted(SKV::FolderStatusModel::SubFolderInfo *folderInfo);
    void slotE2eEncryptionMnemonicReady();
    void slotE2eEncryptionGenerateKeys();
    void slotE2eEncryptionInitializationFinished(bool isNewMnemonicGenerated);
    void slotEncryptFolderFinished(int status);
    void slotPossiblyUnblacklistE2EeFoldersAndRestartSync();

    void slotCustomContextMenuRequested(const QPoint &pos);
    void slotSubfolderContextMenuRequested(const QModelIndex &index, const QPoint &pos);
    void slotFolderListClicked(const QModelIndex &indx);
    void slotAddFolder();
    void slotFolderWizardAccepted();
    void slotFolderWizardRejected();
    void slotRemoveCurrentFolder();
    void slotOpenCurrentFolder();
    void slotOpenCurrentLocalSubFolder();
    void slotEditCurrentIgnoredFiles();
    void slotEditCurrentLocalIgnoredFiles();
    void slotOpenMakeFolderDialog();
    void slotEnableCurrentFolder(bool terminate = false);
    void slotScheduleCurrentFolder();
    void slotScheduleCurrentFolderForceRemoteDiscovery();
    void slotForceSyncCurrentFolder();
    void slotEnableVfsCurrentFolder();
    void slotDisableVfsCurrentFolder();
    void slotSetCurrentFolderAvailability(SKV::PinState state);
    void slotSetSubFolderAvailability(SKV::Folder *folder, const QString &path, SKV::PinState state);

private Q_SLOTS:
    void showConnectionLabel(const QString &message, QStringList errors = QStringList());
    void customizeStyle();
    void checkClientSideEncryptionState();

    void displayMnemonic(const QString &mnemonic);
    void disableEncryptionForAccount(const SKV::AccountPtr &account) const;
    void initializeE2eEncryption();
    void showEncryptionNotReady();
    void resetE2eEncryption();
    // Whether the bar had the action.
    bool removeActionFromEncryptionMessage(const QString &actionId);

    // Takes the same arguments as folderTerminateSyncAndUpdateBlackList, but being const it cannot
    // touch the stored connections.
    void updateBlackListAndScheduleFolderSync(const QStringList &blackList, SKV::Folder *folder,
                                              const QStringList &foldersToRemoveFromBlacklist) const;
    // Not const, unlike the method above, so it may add to or remove from
    // _folderTerminateSyncConnections.
    void folderTerminateSyncAndUpdateBlackList(const QStringList &blackList, SKV::Folder *folder,
                                               const QStringList &foldersToRemoveFromBlacklist);

protected:
    // Sees the widget's events before the specialised handlers do, so whatever it does not handle
    // must go on to QWidget::event or those handlers stop running.
    bool event(QEvent *event) override;

private:
    bool isEncryptionReady() const;
    void openIgnoredFilesDialog(const QString &absFolderPath);
    QString selectedFolderAlias() const;
    Folder *selectedFolder() const;
    // Runs switchVfs now, or once the folder's running sync has been stopped.
    void switchVfsWhenIdle(Folder *folder, const std::function<void()> &switchVfs);

    Ui_AccountSettings *_ui;
    FolderStatusModel *_model;
    // Becomes null by itself when the account state is deleted, so code that runs late, such as a
    // slot or callback, must test it before use.
    QPointer<AccountState> _accountState;
    UserInfo _userInfo;
    // Keeps connection handles so that they can be disconnected later. A key holds one handle, and
    // overwriting an entry does not disconnect the old connection, so disconnect before replacing.
    QHash<QString, QMetaObject::Connection> _folderTerminateSyncConnections;
};

} // namespace SKV
