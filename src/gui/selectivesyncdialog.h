// SPDX-License-Identifier: GPL-2.0-or-later
// The remote-folder chooser: a lazily listed tree of one server folder whose check marks give a
// selective-sync block list (paths relative to the shown folder, each ending with "/"; "/" alone
// means nothing is synced) and an estimate of the bytes that stay selected. The dialog wraps one
// widget; in its sync-folder form OK writes the folder's journal. The widget owns its listing jobs.
#pragma once

#include "accountfwd.h"
#include "excludedfiles.h"

#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QTreeWidgetItem>
#include <QWidget>

class QLabel;
class QNetworkReply;
class QPushButton;
class QTreeWidget;

namespace SKV {

class Folder;

class SelectiveSyncWidget : public QWidget
{
    Q_OBJECT
public:
    explicit SelectiveSyncWidget(AccountPtr account, QWidget *parent = nullptr);

    // Shows the remote folder (relative to the WebDAV root) and lists it anew.
    void setFolderInfo(const QString &folderPath, const QString &rootName, const QStringList &oldBlackList = {});

    // The block list of the check marks below the item (the root when null).
    QStringList createBlackList(QTreeWidgetItem *root = nullptr) const;
    // The list the widget was opened with; "/" is replaced by the folders of the first listing.
    QStringList oldBlackList() const;
    // Bytes that stay selected below the item (the root when null); -1 when unknown.
    qint64 estimatedSize(QTreeWidgetItem *root = nullptr);

    QSize sizeHint() const override;

private Q_SLOTS:
    void slotUpdateDirectories(QStringList list);
    void slotUpdateRootFolderFilesSize(const QStringList &subfolders);
    void slotItemExpanded(QTreeWidgetItem *item);
    void slotItemChanged(QTreeWidgetItem *item, int column);
    void slotLscolFinishedWithError(QNetworkReply *reply);
    void slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties);

private:
    void refreshFolders();
    void recursiveInsert(QTreeWidgetItem *parent, QStringList pathTrail, const QString &path, qint64 size);
    // The decoded WebDAV root path plus the shown folder, ending with "/".
    QString listingPrefix() const;
    QString relativeToShownFolder(const QString &path) const;
    void showLoadingText(const QString &text);
    QTreeWidgetItem *childNamed(QTreeWidgetItem *parent, const QString &name);

    AccountPtr _account;
    QString _folderPath;
    QString _rootName;
    QStringList _oldBlackList;
    bool _inserting = false;
    QLabel *_loading;
    QTreeWidget *_folderTree;
    ExcludedFiles _excludedFiles;
    QStringList _encryptedPaths;
    qint64 _rootFilesSize = 0;
    QIcon _folderIcon;
    QHash<const QTreeWidgetItem *, QHash<QString, QTreeWidgetItem *>> _childrenByName; // during one listing
};

// A tree row that sorts the size column by bytes, not by its text.
class SelectiveSyncTreeViewItem : public QTreeWidgetItem
{
public:
    explicit SelectiveSyncTreeViewItem(int type = QTreeWidgetItem::Type);
    explicit SelectiveSyncTreeViewItem(QTreeWidget *view, int type = QTreeWidgetItem::Type);
    explicit SelectiveSyncTreeViewItem(QTreeWidgetItem *parent, int type = QTreeWidgetItem::Type);

private:
    bool operator<(const QTreeWidgetItem &other) const override;
};

// "Choose What to Sync": for a remote path and a given list (the caller reads the result after
// OK), or for a sync folder, whose journal OK rewrites. The folder form lives no longer than its folder.
class SelectiveSyncDialog : public QDialog
{
    Q_OBJECT
public:
    SelectiveSyncDialog(AccountPtr account, Folder *folder, QWidget *parent = nullptr, Qt::WindowFlags f = {});
    SelectiveSyncDialog(AccountPtr account, const QString &folder, const QStringList &blacklist,
                        QWidget *parent = nullptr, Qt::WindowFlags f = {});

    void accept() override;

    QStringList createBlackList() const;
    QStringList oldBlackList() const;
    qint64 estimatedSize();

private:
    void init(const AccountPtr &account);

    SelectiveSyncWidget *_selectiveSync = nullptr;
    QPointer<Folder> _folder;
    QPushButton *_okButton = nullptr;
};

// The first child whose name (column 0) is exactly the text; null when none.
QTreeWidgetItem *findFirstChild(QTreeWidgetItem *parent, const QString &text);

} // namespace SKV
