// SPDX-License-Identifier: GPL-2.0-or-later
#include "selectivesyncdialog.h"

#include "account.h"
#include "capabilities.h"
#include "configfile.h"
#include "folder.h"
#include "folderman.h"
#include "lscoljob.h"
#include "protocolconstants.h"
#include "theme.h"
#include "utility.h"

#include <QDialogButtonBox>
#include <QIcon>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QLabel>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSet>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace SKV {

// Lists a server folder level by level into a tree of check boxes and turns the marks into a block
// list and a size estimate. refreshFolders starts the first listing and slotItemExpanded one per
// opened folder; both answer into slotUpdateDirectories, which inserts the rows and takes their
// first marks from _oldBlackList. After that slotItemChanged keeps the marks of parents and
// children in step, except while _inserting is set. createBlackList and estimatedSize only read
// the finished marks. In its folder form the dialog writes the result to the journal and schedules
// a sync when accepted.
Q_LOGGING_CATEGORY(lcSelectiveSync, "corvane.gui.selectivesync", QtInfoMsg)

namespace {

QByteArray namespacedProperty(const char *ns, const char *name)
{
    return QByteArray(ns) + ':' + name;
}

// The item's path relative to the shown folder, without a trailing "/"; empty for the root.
QString itemPath(const QTreeWidgetItem *item)
{
    return item->data(0, Qt::UserRole).toString();
}

// A negative size means unknown: the column stays blank, and its stored number then reads as 0
// when sorting.
void setItemSize(QTreeWidgetItem *item, qint64 size)
{
    if (size < 0)
        return;
    item->setText(1, Utility::octetsToString(size));
    item->setData(1, Qt::UserRole, size);
}

} // namespace

QTreeWidgetItem *findFirstChild(QTreeWidgetItem *parent, const QString &text)
{
    for (int i = 0; i < parent->childCount(); ++i) {
        QTreeWidgetItem *child = parent->child(i);
        if (child->text(0) == text)
            return child;
    }
    return nullptr;
}

SelectiveSyncWidget::SelectiveSyncWidget(AccountPtr account, QWidget *parent)
    : QWidget(parent)
    , _account(std::move(account))
    , _folderTree(new QTreeWidget(this))
    , _excludedFiles(QStringLiteral("/"))
    , _folderIcon(QFileIconProvider().icon(QFileIconProvider::Folder))
{
    // A child of the tree but in no layout, so it floats over the rows and has to be placed and
    // resized by hand.
    _loading = new QLabel(tr("Loading …"), _folderTree);

    auto layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto header = new QLabel(this);
    header->setText(tr("Deselect remote folders you do not wish to synchronize."));
    header->setWordWrap(true);
    layout->addWidget(header);
    layout->addWidget(_folderTree);

    connect(_folderTree, &QTreeWidget::itemExpanded, this, &SelectiveSyncWidget::slotItemExpanded);
    connect(_folderTree, &QTreeWidget::itemChanged, this, &SelectiveSyncWidget::slotItemChanged);
    _folderTree->setSortingEnabled(true);
    _folderTree->sortByColumn(0, Qt::AscendingOrder);
    _folderTree->setColumnCount(2);
    _folderTree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _folderTree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    _folderTree->header()->setStretchLastSection(true);
    _folderTree->headerItem()->setText(0, tr("Name"));
    _folderTree->headerItem()->setText(1, tr("Size"));

    ConfigFile::setupDefaultExcludeFilePaths(_excludedFiles);
    _excludedFiles.reloadExcludeFiles();
}

QSize SelectiveSyncWidget::sizeHint() const
{
    return QWidget::sizeHint().expandedTo(QSize(600, 600));
}

// The path may start with "/" but must not end with one, since listingPrefix and slotItemExpanded
// append their own. "/Photos" is kept as "Photos", and "/" as an empty path, which stands for the
// WebDAV root.
void SelectiveSyncWidget::setFolderInfo(const QString &folderPath, const QString &rootName, const QStringList &oldBlackList)
{
    _folderPath = folderPath;
    if (_folderPath.startsWith(QLatin1Char('/')))
        _folderPath.remove(0, 1);
    _rootName = rootName;
    _oldBlackList = oldBlackList;
    // Last, because the listing reads the path now and the root name and old list when it answers.
    refreshFolders();
}

QString SelectiveSyncWidget::listingPrefix() const
{
    // Decoded, because it is compared with listed paths as plain text. A root of "/dav" and the
    // folder "Photos" give "/dav/Photos/".
    QString prefix = _account->davUrl().path(QUrl::FullyDecoded);
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix.append(QLatin1Char('/'));
    if (!_folderPath.isEmpty())
        prefix += _folderPath + QLatin1Char('/');
    return prefix;
}

// Only a leading prefix is cut: a folder may be named like a part of the WebDAV root.
QString SelectiveSyncWidget::relativeToShownFolder(const QString &path) const
{
    const QString prefix = listingPrefix();
    // With the prefix "/dav/Photos/", "/dav/Photos/2020/" becomes "2020/", and the shown folder
    // itself becomes empty. A path outside the prefix comes back unchanged.
    return path.startsWith(prefix) ? path.mid(prefix.size()) : path;
}

void SelectiveSyncWidget::showLoadingText(const QString &text)
{
    _loading->setText(text);
    // No layout does this, so a longer text would be cut off at the old size.
    _loading->resize(_loading->sizeHint());
    _loading->show();
}

// Starts over with the top level. Only this listing gathers encrypted folders and the size of the
// files in the shown folder; the later ones from slotItemExpanded just add rows.
void SelectiveSyncWidget::refreshFolders()
{
    _encryptedPaths.clear();

    auto job = new LsColJob(_account, _folderPath, this);
    QList<QByteArray> properties { "resourcetype", namespacedProperty(Protocol::skNamespace, "size") };
    if (_account->capabilities().clientSideEncryptionAvailable())
        properties.append(namespacedProperty(Protocol::cvNamespace, "is-encrypted"));
    job->setProperties(properties);
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateDirectories);
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateRootFolderFilesSize);
    connect(job, &LsColJob::finishedWithError, this, &SelectiveSyncWidget::slotLscolFinishedWithError);
    connect(job, &LsColJob::directoryListingIterated, this, &SelectiveSyncWidget::slotGatherEncryptedPaths);
    job->start();

    // Deletes every row. No pointer to them is left in _childrenByName, which
    // slotUpdateDirectories empties after each batch.
    _folderTree->clear();
    _loading->show();
    _loading->move(10, _folderTree->header()->height() + 10);
}

// Walks down one name of pathTrail per call, creating the row where it is missing; path stays the
// full relative path with its trailing "/". For "a/b/" the trail is a, b: the row a is found, b is
// created under it, and the call with the empty trail stores "a/b" in b. Only that last row gets
// its path, so a parent must be in the tree before its children.
void SelectiveSyncWidget::recursiveInsert(QTreeWidgetItem *parent, QStringList pathTrail, const QString &path, qint64 size)
{
    if (pathTrail.isEmpty()) {
        QString itemPathText = path;
        if (itemPathText.endsWith(QLatin1Char('/')))
            itemPathText.chop(1);
        parent->setToolTip(0, itemPathText);
        parent->setData(0, Qt::UserRole, itemPathText);
        return;
    }

    // A row that exists keeps its mark, so closing and reopening a folder, which lists it again,
    // does not undo the user's choice.
    QTreeWidgetItem *item = childNamed(parent, pathTrail.first());
    if (!item) {
        // Filled before it joins the tree: one insertion instead of a change signal per field.
        item = new SelectiveSyncTreeViewItem;
        // The block list names only the topmost blocked folder, so its children find no entry of
        // their own and must inherit the mark.
        if (parent->checkState(0) == Qt::Unchecked) {
            item->setCheckState(0, Qt::Unchecked);
        } else {
            item->setCheckState(0, Qt::Checked);
            // An exact entry blocks the folder; an entry below it leaves it partly checked. The
            // loop goes on after a partial match because an exact one may follow: for "A/", the
            // list "A/B/", "A/" ends unchecked. The trailing "/" keeps "AB/" from matching "A/".
            for (const QString &entry : qAsConst(_oldBlackList)) {
                if (entry == path || entry == QLatin1String("/")) {
                    item->setCheckState(0, Qt::Unchecked);
                    break;
                }
                if (entry.startsWith(path))
                    item->setCheckState(0, Qt::PartiallyChecked);
            }
        }
        item->setIcon(0, _folderIcon);
        item->setText(0, pathTrail.first());
        setItemSize(item, size);
        // Offers the expander before any child is known; opening the row is what lists its
        // children.
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        parent->addChild(item);
        // childNamed has already built this parent's index, so the new row must be added or a
        // later path in the batch would create it twice.
        _childrenByName[parent].insert(pathTrail.first(), item);
    }

    pathTrail.removeFirst();
    recursiveInsert(item, pathTrail, path, size);
}

// findFirstChild for a whole listing: a folder of thousands would make a linear search per
// insertion quadratic, so each parent's children are indexed once per listing.
QTreeWidgetItem *SelectiveSyncWidget::childNamed(QTreeWidgetItem *parent, const QString &name)
{
    auto it = _childrenByName.find(parent);
    if (it == _childrenByName.end()) {
        QHash<QString, QTreeWidgetItem *> children;
        // Goes backwards because a later insert replaces an earlier one: of two children with the
        // same name the first wins, as in findFirstChild.
        for (int i = parent->childCount() - 1; i >= 0; --i)
            children.insert(parent->child(i)->text(0), parent->child(i));
        it = _childrenByName.insert(parent, children);
    }
    // Null when there is no such child.
    return it->value(name);
}

// Takes the answers of both the first listing and the expanded folders; an existing root row tells
// them apart. The list is a copy, so filtering it here does not change what
// slotUpdateRootFolderFilesSize receives.
void SelectiveSyncWidget::slotUpdateDirectories(QStringList list)
{
    auto job = qobject_cast<LsColJob *>(sender());
    // Keeps slotItemChanged from spreading the marks set here to parents and children. The old
    // value comes back on the early return too.
    QScopedValueRollback<bool> inserting(_inserting, true);

    const QString prefix = listingPrefix();
    const bool excludeHidden = FolderMan::instance() && FolderMan::instance()->ignoreHiddenFiles();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const QString &path) { return _excludedFiles.isExcluded(path, prefix, excludeHidden); }),
               list.end());

    // Nothing synced: every folder of the top level goes on the list one by one.
    if (_oldBlackList == QStringList(QStringLiteral("/"))) {
        // With "/" left in the list every new row would start unchecked, even below a folder the
        // user has since checked. Single entries such as "A/" and "B/" block the same folders but
        // can be dropped one at a time.
        _oldBlackList.clear();
        for (const QString &path : qAsConst(list)) {
            // Empty for the shown folder itself, which is part of its own listing.
            const QString relative = relativeToShownFolder(path);
            if (!relative.isEmpty())
                _oldBlackList.append(relative);
        }
    }

    QTreeWidgetItem *root = _folderTree->topLevelItem(0);
    // The listed folder counts as one entry, so a single one means there are no subfolders. Once
    // the root exists, an opened folder without subfolders must not bring this text up over the
    // tree.
    if (!root && list.size() <= 1) {
        showLoadingText(tr("No subfolders currently on the server."));
        return;
    }
    _loading->hide();

    if (!root) {
        root = new SelectiveSyncTreeViewItem(_folderTree);
        root->setText(0, _rootName);
        root->setIcon(0, Theme::instance()->applicationIcon());
        // The empty path marks the root: slotItemExpanded does not list it again, and
        // createBlackList turns it into "/".
        root->setData(0, Qt::UserRole, QString());
        // Checked, so that recursiveInsert takes the marks of the top level from the old list
        // instead of handing down an unchecked one.
        root->setCheckState(0, Qt::Checked);
        setItemSize(root, job ? job->extraFolderInfos.value(prefix).size : -1);
    }

    // Sorting once after the batch is far cheaper than keeping the order on every insertion.
    _folderTree->setSortingEnabled(false);
    Utility::sortFilenames(list);
    for (const QString &listed : qAsConst(list)) {
        const qint64 size = job ? job->extraFolderInfos.value(listed).size : 0;
        QString path = relativeToShownFolder(listed);
        // The encrypted folder itself stays visible and only what lies in it is left out: with
        // "Vault/" gathered, "Vault/" is kept and "Vault/x/" is skipped. The length test makes
        // that difference.
        const bool insideEncrypted = std::any_of(_encryptedPaths.cbegin(), _encryptedPaths.cend(),
            [&path](const QString &encrypted) { return path.size() > encrypted.size() && path.startsWith(encrypted); });
        if (insideEncrypted)
            continue;
        // "a/b/" splits into a, b and an empty part, which is dropped. The shown folder's empty
        // path leaves no parts at all and is skipped.
        QStringList paths = path.split(QLatin1Char('/'));
        if (paths.last().isEmpty())
            paths.removeLast();
        if (paths.isEmpty())
            continue;
        if (!path.endsWith(QLatin1Char('/')))
            path.append(QLatin1Char('/'));
        recursiveInsert(root, paths, path, size);
    }
    // The index holds bare row pointers, which would dangle after the tree is next cleared.
    _childrenByName.clear();
    _folderTree->setSortingEnabled(true);

    // slotItemChanged is held off during the batch, so the root's mark is worked out here: one
    // child that is not fully checked makes it partial.
    for (int i = 0; i < root->childCount(); ++i) {
        if (root->child(i)->checkState(0) != Qt::Checked) {
            root->setCheckState(0, Qt::PartiallyChecked);
            break;
        }
    }
    // Emits itemExpanded, which slotItemExpanded ignores for the root's empty path, so no second
    // listing starts.
    root->setExpanded(true);
}

void SelectiveSyncWidget::slotUpdateRootFolderFilesSize(const QStringList &subfolders)
{
    auto job = qobject_cast<LsColJob *>(sender());
    if (!job) {
        qCWarning(lcSelectiveSync) << "slotUpdateRootFolderFilesSize must have a valid sender";
        return;
    }
    // Sizes not listed under a subfolder's path are taken as those of files directly in the shown
    // folder. With "a/" at 400 bytes and x.txt at 100, the sum is 100. It is set anew each time,
    // not added to the last one.
    const QSet<QString> folders(subfolders.cbegin(), subfolders.cend());
    _rootFilesSize = 0;
    for (auto it = job->extraFolderInfos.cbegin(); it != job->extraFolderInfos.cend(); ++it) {
        if (!folders.contains(it.key()) && it->size > 0)
            _rootFilesSize += it->size;
    }
}

// Runs on each expansion, so reopening a folder fetches its children again and adds those that are
// new.
void SelectiveSyncWidget::slotItemExpanded(QTreeWidgetItem *item)
{
    const QString dir = itemPath(item);
    if (dir.isEmpty())
        return;
    const QString prefix = _folderPath.isEmpty() ? QString() : _folderPath + QLatin1Char('/');
    auto job = new LsColJob(_account, prefix + dir, this);
    job->setProperties({ "resourcetype", namespacedProperty(Protocol::skNamespace, "size") });
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateDirectories);
    job->start();
}

void SelectiveSyncWidget::slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties)
{
    if (properties.value(QStringLiteral("is-encrypted")) != QLatin1String("1"))
        return;
    // Kept relative to the shown folder, like the listed paths they are compared with.
    const QString prefix = listingPrefix();
    const QString withSlash = path + QLatin1Char('/');
    // The shown folder itself must not be gathered: its relative path would be empty, every listed
    // path begins with that, and the whole tree would be hidden.
    if (!withSlash.startsWith(prefix) || withSlash.size() == prefix.size())
        return;
    _encryptedPaths.append(withSlash.mid(prefix.size()));
}

void SelectiveSyncWidget::slotLscolFinishedWithError(QNetworkReply *reply)
{
    // A folder that does not exist on the server is shown as one without subfolders, not as a
    // failure.
    if (reply->error() == QNetworkReply::ContentNotFoundError)
        showLoadingText(tr("No subfolders currently on the server."));
    else
        showLoadingText(tr("An error occurred while loading the list of sub folders."));
}

// Spreads a changed mark up and down by setting neighbouring marks, each of which emits
// itemChanged and enters this slot again. It comes to rest because a mark is only set where it
// differs. Unchecking A under a checked root makes the root partial; checking A again finds all
// children checked and makes the root checked.
void SelectiveSyncWidget::slotItemChanged(QTreeWidgetItem *item, int column)
{
    if (column != 0 || _inserting)
        return;

    QTreeWidgetItem *parent = item->parent();
    if (item->checkState(0) == Qt::Checked) {
        // The parent is settled before the children. With one of two children checked, an
        // unchecked parent becomes partial, and its own change carries that further up.
        if (parent && parent->checkState(0) != Qt::Checked) {
            bool allChecked = true;
            for (int i = 0; i < parent->childCount() && allChecked; ++i)
                allChecked = parent->child(i)->checkState(0) == Qt::Checked;
            if (allChecked)
                parent->setCheckState(0, Qt::Checked);
            else if (parent->checkState(0) == Qt::Unchecked)
                parent->setCheckState(0, Qt::PartiallyChecked);
        }
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->checkState(0) != Qt::Checked)
                item->child(i)->setCheckState(0, Qt::Checked);
        }
    }

    // A separate test, not an else, because the state is read afresh: a root set to partial at the
    // end of this block goes on into the next one.
    if (item->checkState(0) == Qt::Unchecked) {
        if (parent && parent->checkState(0) == Qt::Checked)
            parent->setCheckState(0, Qt::PartiallyChecked);
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->checkState(0) != Qt::Unchecked)
                item->child(i)->setCheckState(0, Qt::Unchecked);
        }
        // The root cannot be unchecked: that would mean removing the folder.
        if (!parent)
            item->setCheckState(0, Qt::PartiallyChecked);
    }

    // Climbs one level per call: the parent's change enters the slot again and reaches the
    // grandparent.
    if (item->checkState(0) == Qt::PartiallyChecked) {
        if (parent && parent->checkState(0) != Qt::PartiallyChecked)
            parent->setCheckState(0, Qt::PartiallyChecked);
    }
}

// Gathers the topmost unchecked folders, since an entry covers everything below it. With A checked
// and B partial over an unchecked B/x, the result is just "B/x/".
QStringList SelectiveSyncWidget::createBlackList(QTreeWidgetItem *root) const
{
    if (!root)
        root = _folderTree->topLevelItem(0);
    if (!root)
        return {};

    switch (root->checkState(0)) {
    case Qt::Unchecked:
        // Row paths carry no trailing "/", while entries of the block list need one.
        return { itemPath(root) + QLatin1Char('/') };
    case Qt::Checked:
        return {};
    case Qt::PartiallyChecked:
        break;
    }

    QStringList result;
    if (root->childCount() > 0) {
        for (int i = 0; i < root->childCount(); ++i)
            result += createBlackList(root->child(i));
        return result;
    }
    // Never listed: what the old list holds below this folder stays as it was. The "/" keeps a
    // sibling sharing the name's beginning (A and AB) out.
    const QString path = itemPath(root) + QLatin1Char('/');
    for (const QString &entry : _oldBlackList) {
        if (entry.startsWith(path))
            result.append(entry);
    }
    return result;
}

QStringList SelectiveSyncWidget::oldBlackList() const
{
    return _oldBlackList;
}

// Adds up what is selected; one unknown part makes the whole sum unknown. A partial root with A
// checked at 300 bytes, B unchecked and 100 bytes of files of its own gives 300 + 0 + 100 = 400.
qint64 SelectiveSyncWidget::estimatedSize(QTreeWidgetItem *root)
{
    if (!root)
        root = _folderTree->topLevelItem(0);
    if (!root)
        return -1;

    switch (root->checkState(0)) {
    case Qt::Unchecked:
        return 0;
    case Qt::Checked:
        // The size the server gave for the whole folder, so the rows below need no visit, and for
        // the root its own files are not added again.
        return root->data(1, Qt::UserRole).toLongLong();
    case Qt::PartiallyChecked:
        break;
    }

    // Partly selected but never opened: which part stays is known only from the old list, without
    // sizes.
    if (root->childCount() == 0)
        return -1;
    qint64 result = 0;
    for (int i = 0; i < root->childCount(); ++i) {
        const qint64 size = estimatedSize(root->child(i));
        if (size < 0)
            return size;
        result += size;
    }
    // The files lying directly in the shown folder belong to the root only.
    if (!root->parent())
        result += _rootFilesSize;
    return result;
}

SelectiveSyncTreeViewItem::SelectiveSyncTreeViewItem(int type)
    : QTreeWidgetItem(type)
{
}

SelectiveSyncTreeViewItem::SelectiveSyncTreeViewItem(QTreeWidget *view, int type)
    : QTreeWidgetItem(view, type)
{
}

SelectiveSyncTreeViewItem::SelectiveSyncTreeViewItem(QTreeWidgetItem *parent, int type)
    : QTreeWidgetItem(parent, type)
{
}

bool SelectiveSyncTreeViewItem::operator<(const QTreeWidgetItem &other) const
{
    // A row outside any tree has no sort column to ask for and compares by name.
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    if (column == 1)
        return data(1, Qt::UserRole).toLongLong() < other.data(1, Qt::UserRole).toLongLong();
    return QTreeWidgetItem::operator<(other);
}

SelectiveSyncDialog::SelectiveSyncDialog(AccountPtr account, Folder *folder, QWidget *parent, Qt::WindowFlags f)
    : QDialog(parent, f)
    , _folder(folder)
{
    // Creates the widget and the OK button used below, so it has to come first.
    init(account);
    bool ok = false;
    const QStringList blockList = _folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, &ok);
    if (ok)
        _selectiveSync->setFolderInfo(_folder->remotePath(), _folder->alias(), blockList);
    else
        _okButton->setEnabled(false);
    // The dialog must not outlive its folder, even while it is open.
    connect(folder, &QObject::destroyed, this, &QObject::deleteLater);
}

// Leaves _folder null, so accept only closes the dialog and writes no journal. The path also
// serves as the root row's name.
SelectiveSyncDialog::SelectiveSyncDialog(AccountPtr account, const QString &folder, const QStringList &blacklist,
                                         QWidget *parent, Qt::WindowFlags f)
    : QDialog(parent, f)
{
    init(account);
    _selectiveSync->setFolderInfo(folder, folder, blacklist);
}

void SelectiveSyncDialog::init(const AccountPtr &account)
{
    setWindowTitle(tr("Choose What to Sync"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto layout = new QVBoxLayout(this);
    _selectiveSync = new SelectiveSyncWidget(account, this);
    layout->addWidget(_selectiveSync);
    auto buttonBox = new QDialogButtonBox(Qt::Horizontal);
    _okButton = buttonBox->addButton(QDialogButtonBox::Ok);
    connect(_okButton, &QPushButton::clicked, this, &SelectiveSyncDialog::accept);
    QPushButton *cancelButton = buttonBox->addButton(QDialogButtonBox::Cancel);
    connect(cancelButton, &QAbstractButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttonBox);
}

void SelectiveSyncDialog::accept()
{
    if (_folder) {
        bool ok = false;
        // Read again from the journal, because the widget may have replaced a "/" entry by single
        // folders, and the changes must be measured against what is stored.
        const QStringList oldBlackList = _folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, &ok);
        // The dialog stays open and nothing is written.
        if (!ok)
            return;
        const QStringList blackList = _selectiveSync->createBlackList();
        _folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, blackList);

        // A run under way began before the new list was stored, so it is stopped and a fresh one
        // is scheduled below.
        if (_folder->isBusy())
            _folder->slotTerminateSync();

        // What changed is not taken from the journal on the next run, here or on the server.
        const QSet<QString> oldSet(oldBlackList.cbegin(), oldBlackList.cend());
        const QSet<QString> newSet(blackList.cbegin(), blackList.cend());
        // Entries found in just one of the lists: from A/, B/ to B/, C/ the changes are A/, now
        // wanted, and C/, now blocked.
        const QSet<QString> changes = (oldSet - newSet) + (newSet - oldSet);
        for (const QString &path : changes) {
            _folder->journalDb()->schedulePathForRemoteDiscovery(path);
            _folder->schedulePathForLocalDiscovery(path);
        }
        // After the changed paths are marked, so that the run it schedules finds them.
        if (FolderMan::instance())
            FolderMan::instance()->scheduleFolderForImmediateSync(_folder);
    }
    QDialog::accept();
}

QStringList SelectiveSyncDialog::createBlackList() const
{
    return _selectiveSync->createBlackList();
}

QStringList SelectiveSyncDialog::oldBlackList() const
{
    return _selectiveSync->oldBlackList();
}

qint64 SelectiveSyncDialog::estimatedSize()
{
    return _selectiveSync->estimatedSize();
}

} // namespace SKV
