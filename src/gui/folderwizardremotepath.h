// SPDX-License-Identifier: GPL-2.0-or-later
// Page 1 of the add-folder wizard: the server folder of the new sync connection, picked from a
// tree listed as folders are expanded, typed (and looked up after a pause) or newly created.
// Warns about overlapping sync connections of the account. Its answer is the wizard's
// "targetPath". Its listing and creation jobs are its children.
#pragma once

#include "accountfwd.h"
#include "formatwarningswizardpage.h"

#include <QMap>
#include <QScopedPointer>
#include <QStringList>

class QNetworkReply;
class QTreeWidgetItem;
class Ui_FolderWizardTargetPage;

namespace SKV {

class LsColJob;
class Timer;

class FolderWizardRemotePath : public FormatWarningsWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardRemotePath(const AccountPtr &account);
    ~FolderWizardRemotePath() override;

    bool isComplete() const override;
    void initializePage() override;
    void cleanupPage() override;

protected Q_SLOTS:
    void showWarn(const QString &text = QString()) const;
    void slotAddRemoteFolder();
    void slotCreateRemoteFolder(const QString &folder);
    void slotCreateRemoteFolderFinished();
    void slotHandleMkdirNetworkError(QNetworkReply *reply);
    void slotHandleLsColNetworkError(QNetworkReply *reply);
    void slotUpdateDirectories(const QStringList &list);
    void slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties);
    void slotRefreshFolders();
    void slotItemExpanded(QTreeWidgetItem *item);
    void slotCurrentItemChanged(QTreeWidgetItem *item);
    void slotFolderEntryEdited(const QString &text);
    void slotLsColFolderEntry();
    void slotTypedPathFound(const QStringList &subpaths);

private:
    LsColJob *runLsColJob(const QString &path);
    void recursiveInsert(QTreeWidgetItem *parent, QStringList pathTrail, const QString &path);
    bool selectByPath(QString path);
    // The path of the account's WebDAV root, ending with "/".
    QString webDavRootPath() const;

    QScopedPointer<Ui_FolderWizardTargetPage> _ui;
    AccountPtr _account;
    Timer *_lscolTimer;
    QStringList _encryptedPaths;
};

} // namespace SKV
