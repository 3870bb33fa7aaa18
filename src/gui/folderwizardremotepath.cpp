// SPDX-License-Identifier: GPL-2.0-or-later
#include "folderwizardremotepath.h"
#include "ui_folderwizardtargetpage.h"

#include "account.h"
#include "capabilities.h"
#include "clock.h"
#include "creds/abstractcredentials.h"
#include "folder.h"
#include "folderman.h"
#include "lscoljob.h"
#include "mkcoljob.h"
#include "protocolconstants.h"
#include "selectivesyncdialog.h"
#include "theme.h"
#include "userprompt.h"
#include "utility.h"

#include <QDir>
#include <QFileIconProvider>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidgetItem>

namespace SKV {

// Shows the server's folders as a tree and makes the current item the wizard's "targetPath".
// runLsColJob() starts a listing, slotGatherEncryptedPaths() notes encrypted folders and
// slotUpdateDirectories() merges the paths found into the tree. Tree and line edit follow each
// other: a new current item fills in the text, and typed text selects its item or, after a pause,
// is looked up on the server. Items keep their path under Qt::UserRole, "/" for the root and
// without a leading slash below it, such as "A/B"; the slash is added where the path is shown or
// handed to the wizard.
Q_LOGGING_CATEGORY(lcFolderWizard, "corvane.gui.folderwizard", QtInfoMsg)

namespace {

    // Each edit that matches no item restarts this wait, so a path is looked up once typing
    // pauses, not per key.
    constexpr std::chrono::milliseconds typedPathDelay(500);
    constexpr int httpNotFound = 404;

    // A name the user gives a new server folder must be a single path component.
    bool isValidFolderName(const QString &name)
    {
        // An empty name would pass; slotCreateRemoteFolder() turns it away before asking here.
        return name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'))
            && !name.contains(QChar(0));
    }

    // Folders always show an expansion mark: their contents are listed on expansion.
    QTreeWidgetItem *makeFolderItem(QTreeWidgetItem *parent, const QString &name, const QString &path)
    {
        auto item = new QTreeWidgetItem(parent);
        item->setData(0, Qt::DisplayRole, name);
        item->setData(0, Qt::DecorationRole, QFileIconProvider().icon(QFileIconProvider::Folder));
        item->setData(0, Qt::UserRole, path);
        item->setToolTip(0, path);
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        return item;
    }

} // namespace

FolderWizardRemotePath::FolderWizardRemotePath(const AccountPtr &account)
    : _ui(new Ui_FolderWizardTargetPage)
    , _account(account)
    , _lscolTimer(Clock::instance()->createTimer(this))
{
    _ui->setupUi(this);
    _ui->warnFrame->hide();
    _ui->folderTreeWidget->setSortingEnabled(true);
    _ui->folderTreeWidget->sortByColumn(0, Qt::AscendingOrder);

    connect(_ui->addFolderButton, &QAbstractButton::clicked, this, &FolderWizardRemotePath::slotAddRemoteFolder);
    connect(_ui->refreshButton, &QAbstractButton::clicked, this, &FolderWizardRemotePath::slotRefreshFolders);
    connect(_ui->folderTreeWidget, &QTreeWidget::itemExpanded, this, &FolderWizardRemotePath::slotItemExpanded);
    connect(_ui->folderTreeWidget, &QTreeWidget::currentItemChanged, this, &FolderWizardRemotePath::slotCurrentItemChanged);
    // textEdited comes from the user's typing only. With textChanged, the setText() in
    // slotCurrentItemChanged() would come back as an edit.
    connect(_ui->folderEntry, &QLineEdit::textEdited, this, &FolderWizardRemotePath::slotFolderEntryEdited);

    _lscolTimer->setInterval(typedPathDelay);
    _lscolTimer->setSingleShot(true);
    connect(_lscolTimer, &Timer::timeout, this, &FolderWizardRemotePath::slotLsColFolderEntry);

    _ui->folderTreeWidget->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _ui->folderTreeWidget->header()->setStretchLastSection(false);
}

FolderWizardRemotePath::~FolderWizardRemotePath() = default;

QString FolderWizardRemotePath::webDavRootPath() const
{
    QString root = _account->davUrl().path();
    // The slash at the end matters when the root is cut off a listed path: it leaves "A/B/", not
    // "/A/B/", which would split into an empty first name.
    if (!root.endsWith(QLatin1Char('/')))
        root.append(QLatin1Char('/'));
    return root;
}

void FolderWizardRemotePath::slotAddRemoteFolder()
{
    const QTreeWidgetItem *current = _ui->folderTreeWidget->currentItem();
    // Used for the label only; slotCreateRemoteFolder() reads the current item again once the name
    // is given.
    const QString parentPath = current ? current->data(0, Qt::UserRole).toString() : QStringLiteral("/");

    UserPrompt::TextRequest request;
    request.name = QStringLiteral("create-remote-folder");
    request.title = tr("Create Remote Folder");
    request.label = tr("Enter the name of the new folder to be created below \"%1\":").arg(parentPath);
    // Asked from the event loop, so the click returns at once.
    QTimer::singleShot(0, this, [this, request] {
        // No value means that the user gave no answer, and then nothing is created.
        if (const auto name = UserPrompt::instance()->textInput(request))
            slotCreateRemoteFolder(*name);
    });
}

void FolderWizardRemotePath::slotCreateRemoteFolder(const QString &folder)
{
    if (folder.isEmpty())
        return;
    if (!isValidFolderName(folder)) {
        showWarn(tr("\"%1\" is not a valid folder name.").arg(Utility::escape(folder)));
        return;
    }

    const QTreeWidgetItem *current = _ui->folderTreeWidget->currentItem();
    const QString parentPath = current ? current->data(0, Qt::UserRole).toString() : QString();
    const bool atRoot = parentPath.isEmpty() || parentPath == QLatin1String("/");
    // With "A/B" as the current item and "C" as the name this gives "/A/B/C". At the root, or
    // without a current item, it gives "/C".
    const QString fullPath = atRoot ? QString(QLatin1Char('/') + folder) : QString(QLatin1Char('/') + parentPath + QLatin1Char('/') + folder);

    auto job = new MkColJob(_account, fullPath, this);
    connect(job, &MkColJob::finishedWithoutError, this, &FolderWizardRemotePath::slotCreateRemoteFolderFinished);
    connect(job, &AbstractNetworkJob::networkError, this, &FolderWizardRemotePath::slotHandleMkdirNetworkError);
    job->start();
}

void FolderWizardRemotePath::slotCreateRemoteFolderFinished()
{
    const auto job = qobject_cast<MkColJob *>(sender());
    qCDebug(lcFolderWizard) << "webdav mkdir request finished";
    showWarn(tr("Folder was successfully created on %1.").arg(Theme::instance()->appNameGUI()));
    // The refresh empties both the tree and the line edit, so the new folder's path is filled in
    // after it. slotLsColFolderEntry() then reads that text, lists the folder and has it selected
    // when the listing arrives.
    slotRefreshFolders();
    if (job)
        _ui->folderEntry->setText(job->path());
    slotLsColFolderEntry();
}

void FolderWizardRemotePath::slotHandleMkdirNetworkError(QNetworkReply *reply)
{
    qCWarning(lcFolderWizard) << "webdav mkdir request failed:" << reply->error();
    const QString appName = Theme::instance()->appNameGUI();
    // Missing credentials count as a failed authentication; the general message is kept for
    // replies after which the credentials still hold.
    if (_account->credentials() && _account->credentials()->stillValid(reply))
        showWarn(tr("Failed to create the folder on %1. Please check manually.").arg(appName));
    else
        showWarn(tr("Authentication failed accessing %1").arg(appName));
}

void FolderWizardRemotePath::slotHandleLsColNetworkError(QNetworkReply *reply)
{
    // A typed path that does not exist is no error.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == httpNotFound) {
        showWarn();
        return;
    }
    // sender() is the job only when a signal of it called this slot; otherwise the reply's own
    // error text is used.
    auto job = qobject_cast<LsColJob *>(sender());
    const QString error = job ? job->errorStringParsingBody() : reply->errorString();
    showWarn(tr("Failed to list a folder. Error: %1").arg(Utility::escape(error)));
}

// Walks down one name per call and creates just the items that are missing, so listing a folder
// again makes no duplicates. From the root, the trail "A", "B" yields an item "A" with path "A"
// and below it "B" with path "A/B".
void FolderWizardRemotePath::recursiveInsert(QTreeWidgetItem *parent, QStringList pathTrail, const QString &path)
{
    if (pathTrail.isEmpty())
        return;

    const QString parentPath = parent->data(0, Qt::UserRole).toString();
    const QString name = pathTrail.takeFirst();
    // The root's path is "/", so joining it like the others would give "//A".
    const QString folderPath = parentPath == QLatin1String("/") ? name : parentPath + QLatin1Char('/') + name;
    QTreeWidgetItem *item = findFirstChild(parent, name);
    if (!item)
        item = makeFolderItem(parent, name, folderPath);
    recursiveInsert(item, pathTrail, path);
}

// Searches only the items already in the tree; false means that the path has not been listed or
// does not exist. "/A/B/" is reduced to "A/B" and followed name by name, while an empty path or
// "/" selects the root.
bool FolderWizardRemotePath::selectByPath(QString path)
{
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);

    QTreeWidgetItem *item = _ui->folderTreeWidget->topLevelItem(0);
    if (!path.isEmpty()) {
        const QStringList parts = path.split(QLatin1Char('/'));
        for (const QString &part : parts) {
            if (!item)
                return false;
            item = findFirstChild(item, part);
        }
    }
    // Catches a missing last name, which the loop leaves as a null item, and a tree that has no
    // root yet.
    if (!item)
        return false;

    // currentItemChanged is emitted only if the item differs. Adding "/" to a selected "/A"
    // therefore leaves the text alone, and the user can type on towards "/A/B".
    _ui->folderTreeWidget->setCurrentItem(item);
    _ui->folderTreeWidget->scrollToItem(item);
    return true;
}

void FolderWizardRemotePath::slotUpdateDirectories(const QStringList &list)
{
    const QString webDavRoot = webDavRootPath();

    QTreeWidgetItem *root = _ui->folderTreeWidget->topLevelItem(0);
    // The root is made by the first listing to arrive after the tree was cleared; later listings
    // add to it.
    if (!root) {
        root = new QTreeWidgetItem(_ui->folderTreeWidget);
        root->setText(0, Theme::instance()->appNameGUI());
        root->setIcon(0, Theme::instance()->applicationIcon());
        root->setToolTip(0, tr("Choose this to sync the entire account"));
        root->setData(0, Qt::UserRole, QStringLiteral("/"));
    }

    QStringList sortedList = list;
    Utility::sortFilenames(sortedList);
    for (QString path : qAsConst(sortedList)) {
        // Only the front is the root: a folder may be named like a part of it.
        if (path.startsWith(webDavRoot))
            path.remove(0, webDavRoot.size());

        // The comparison includes the slash: with "E" encrypted, "E/x" is left out, while "E"
        // itself and "EF" stay.
        const QString withoutSlash = path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
        const bool insideEncrypted = std::any_of(_encryptedPaths.cbegin(), _encryptedPaths.cend(), [&](const QString &encrypted) {
            return withoutSlash.startsWith(encrypted + QLatin1Char('/'));
        });
        if (insideEncrypted)
            continue;

        // "A/B/" splits into "A", "B" and an empty part, which is dropped. The WebDAV root itself
        // ends up with no parts, and recursiveInsert() then does nothing.
        QStringList parts = path.split(QLatin1Char('/'));
        if (!parts.isEmpty() && parts.last().isEmpty())
            parts.removeLast();
        recursiveInsert(root, parts, path);
    }
    // The root was just listed: expanding it must not list it again.
    const QSignalBlocker blocker(_ui->folderTreeWidget);
    root->setExpanded(true);
}

void FolderWizardRemotePath::slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties)
{
    if (properties.value(QStringLiteral("is-encrypted")) != QLatin1String("1"))
        return;
    const QString webDavRoot = webDavRootPath();
    // The root is cut off as in slotUpdateDirectories(), so that both lists can be compared. A
    // folder listed twice is entered twice, which does no harm as the list is only searched for
    // matches.
    _encryptedPaths.append(path.startsWith(webDavRoot) ? path.mid(webDavRoot.size()) : path);
}

void FolderWizardRemotePath::slotRefreshFolders()
{
    _encryptedPaths.clear();
    // The tree is cleared after the job has started, which relies on the listing arriving later.
    // Until an item is selected again the page is incomplete.
    runLsColJob(QStringLiteral("/"));
    _ui->folderTreeWidget->clear();
    _ui->folderEntry->clear();
}

void FolderWizardRemotePath::slotItemExpanded(QTreeWidgetItem *item)
{
    // Each expansion asks the server anew. New folders are added, but ones deleted there stay in
    // the tree until a refresh, as nothing else removes items.
    runLsColJob(item->data(0, Qt::UserRole).toString());
}

void FolderWizardRemotePath::slotCurrentItemChanged(QTreeWidgetItem *item)
{
    if (item) {
        QString path = item->data(0, Qt::UserRole).toString();
        // No folder can be created directly inside an encrypted one from here.
        _ui->addFolderButton->setEnabled(!_encryptedPaths.contains(path));
        if (!path.startsWith(QLatin1Char('/')))
            path.prepend(QLatin1Char('/'));
        _ui->folderEntry->setText(path);
    }
    // Also needed without an item: isComplete() is then false and the wizard must disable its
    // button.
    Q_EMIT completeChanged();
}

void FolderWizardRemotePath::slotFolderEntryEdited(const QString &text)
{
    if (selectByPath(text)) {
        // The path is in the tree, so a lookup still waiting from an earlier edit is dropped.
        _lscolTimer->stop();
        return;
    }
    // Without this the former item would stay the target although the text no longer names it. The
    // text itself is kept, as slotCurrentItemChanged() writes it only for an item.
    _ui->folderTreeWidget->setCurrentItem(nullptr);
    _lscolTimer->start();
}

void FolderWizardRemotePath::slotLsColFolderEntry()
{
    QString path = _ui->folderEntry->text();
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);

    LsColJob *job = runLsColJob(path);
    // Only the folders found matter here; encrypted paths come from the refreshes.
    disconnect(job, nullptr, this, nullptr);
    connect(job, &LsColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleLsColNetworkError);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderWizardRemotePath::slotTypedPathFound);
}

void FolderWizardRemotePath::slotTypedPathFound(const QStringList &subpaths)
{
    slotUpdateDirectories(subpaths);
    // The text is read again, not remembered from the request: if the user typed on meanwhile, the
    // newer path is the one selected, provided the tree has it.
    selectByPath(_ui->folderEntry->text());
}

LsColJob *FolderWizardRemotePath::runLsColJob(const QString &path)
{
    auto job = new LsColJob(_account, path, this);
    QList<QByteArray> properties = {"resourcetype"};
    // The encryption property is requested only where the account's capabilities offer it.
    if (_account->capabilities().clientSideEncryptionAvailable())
        properties.append(QByteArray(Protocol::cvNamespace) + ":is-encrypted");
    job->setProperties(properties);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderWizardRemotePath::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleLsColNetworkError);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderWizardRemotePath::slotGatherEncryptedPaths);
    job->start();
    return job;
}

void FolderWizardRemotePath::showWarn(const QString &text) const
{
    if (text.isEmpty()) {
        _ui->warnFrame->hide();
        return;
    }
    _ui->warnFrame->show();
    _ui->warnLabel->setText(text);
}

// Besides answering, this stores the target on the wizard and renews the warnings, so the property
// follows the current item. It needs the page to be in a wizard already. Overlaps only warn: with
// any current item the page is complete.
bool FolderWizardRemotePath::isComplete() const
{
    const QTreeWidgetItem *current = _ui->folderTreeWidget->currentItem();
    if (!current)
        return false;

    QString targetPath = current->data(0, Qt::UserRole).toString();
    if (!targetPath.startsWith(QLatin1Char('/')))
        targetPath.prepend(QLatin1Char('/'));
    wizard()->setProperty("targetPath", targetPath);

    // Compared with a "/" at the end, so that "/A" is not taken for a parent of "/AB".
    const QString chosen = targetPath.endsWith(QLatin1Char('/')) ? targetPath : targetPath + QLatin1Char('/');
    QStringList warnings;
    for (const Folder *folder : FolderMan::instance()->map()) {
        if (folder->accountState()->account() != _account)
            continue;
        const QString synced = folder->remotePathTrailingSlash();
        const QString syncedShown = Utility::escape(synced);
        const QString chosenShown = Utility::escape(targetPath);
        // Equality is tested first, since equal paths would also pass the parent test below.
        // cleanPath() drops the slash at the end, so "/A/" equals "/A". With "/A/" synced,
        // choosing "/A/B" gives the parent warning; with "/A/B/" synced, choosing "/A" gives the
        // subfolder one.
        if (QDir::cleanPath(synced) == QDir::cleanPath(targetPath))
            warnings.append(tr("This folder is already being synced."));
        else if (chosen.startsWith(synced))
            warnings.append(tr("You are already syncing <i>%1</i>, which is a parent folder of <i>%2</i>.").arg(syncedShown, chosenShown));
        else if (synced.startsWith(chosen))
            warnings.append(tr("You are already syncing <i>%1</i>, which is a subfolder of <i>%2</i>.").arg(syncedShown, chosenShown));
    }
    showWarn(formatWarnings(warnings));
    return true;
}

void FolderWizardRemotePath::initializePage()
{
    showWarn();
    // Entering the page from the one before lists the tree anew, so an earlier selection is lost.
    slotRefreshFolders();
}

void FolderWizardRemotePath::cleanupPage()
{
    showWarn();
}

} // namespace SKV
