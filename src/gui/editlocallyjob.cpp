// SPDX-License-Identifier: GPL-2.0-or-later
#include "editlocallyjob.h"

#include "account.h"
#include "accountmanager.h"
#include "desktopsession.h"
#include "editlocallymanager.h"
#include "folder.h"
#include "folderman.h"
#include "lscoljob.h"
#include "protocolconstants.h"
#include "simpleapijob.h"
#include "systray.h"
#include "theme.h"
#include "userprompt.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QThreadPool>
#include <QUrlQuery>

#include <algorithm>

namespace SKV {

// Takes a request to edit a server file through to opening the local copy in the desktop's
// program. startSetup checks the input, the server confirms the token, and the job finds the sync
// folder and, for nested files, lists the parent folder on the server. A single-item sync then
// fetches the file if needed, the file is locked where the server offers that, and openFile hands
// it to the desktop. The steps are chained by signals and share the member paths, the folder and
// the parent item, so each relies on what earlier ones stored. Failures after the first input
// check go through showError, which also restarts a sync the job had stopped.
Q_LOGGING_CATEGORY(lcEditLocallyJob, "corvane.gui.editlocallyjob", QtInfoMsg)

namespace {
// Used in two senses: the remote path of a folder that syncs the whole account, and the parent of
// a file that lies at the top of its sync folder.
const QString rootPath = QStringLiteral("/");
const char errorBoxName[] = "editLocallyError";

QString lockDurationText(int minutes)
{
    return EditLocallyJob::tr("Lock will last for %1 minutes. You can also unlock this file manually once you are "
                              "finished editing.")
        .arg(minutes);
}

// Only chooses the wording of a logged reason. A type counts when it contains one of the listed
// forms, charset included, so a bare "application/xml" does not match.
bool isXmlContentType(const QString &contentType)
{
    static const QStringList accepted = {
        QStringLiteral("application/xml; charset=utf-8"), QStringLiteral("application/xml; charset=\"utf-8\""),
        QStringLiteral("text/xml; charset=utf-8"), QStringLiteral("text/xml; charset=\"utf-8\"")};
    return std::any_of(accepted.begin(), accepted.end(),
                       [&contentType](const QString &type) { return contentType.contains(type, Qt::CaseInsensitive); });
}
} // namespace

EditLocallyJob::EditLocallyJob(const QString &userId, const QString &relPath, const QString &token, QObject *parent)
    : QObject(parent)
    , _userId(userId)
    , _relPath(relPath)
    , _token(token)
{
    // openFile emits callShowError from a pool thread. The queued connection moves showError to
    // the job's own thread, where the dialogs and the folder may be used.
    connect(this, &EditLocallyJob::callShowError, this, &EditLocallyJob::showError, Qt::QueuedConnection);
}

bool EditLocallyJob::isTokenValid(const QString &token)
{
    static const QRegularExpression tokenPattern(QStringLiteral("^[a-zA-Z0-9]{128}$"));
    return !token.isEmpty() && tokenPattern.match(token).hasMatch();
}

bool EditLocallyJob::isRelPathValid(const QString &relPath)
{
    if (relPath.isEmpty())
        return false;
    // Cleaning keeps a leading "..", which would climb out of the user's root on the server.
    if (relPath.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return false;
    // A path that cleaning would change is refused rather than repaired: "Docs//a.txt" cleans to
    // "/Docs/a.txt" and "Docs/" to "/Docs", so both fail, while "Docs/a.txt" passes.
    const QString withSlash = prefixSlashToPath(relPath);
    return withSlash == QDir::cleanPath(withSlash);
}

QString EditLocallyJob::prefixSlashToPath(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
}

// Returns the first folder of this user's account that covers the path, or null. A file at the top
// of the account can only belong to a folder that syncs the whole account; for nested files the
// remote path must be a prefix and the selective sync block list must not exclude the file.
Folder *EditLocallyJob::findFolderForFile(const QString &relPath, const QString &userId)
{
    if (relPath.isEmpty() || !FolderMan::instance())
        return nullptr;
    const bool directlyInRoot = relPath.split(QLatin1Char('/'), Qt::SkipEmptyParts).size() == 1;
    const QString serverPath = prefixSlashToPath(relPath);

    for (Folder *folder : FolderMan::instance()->map()) {
        const AccountState *state = folder->accountState();
        if (!state || !state->account() || state->account()->userIdAtHostWithPort() != userId)
            continue;
        const bool syncsWholeAccount = folder->remotePath() == rootPath;
        if (directlyInRoot) {
            if (syncsWholeAccount)
                return folder;
            continue;
        }
        // Compared at "/" boundaries, so that "/Docs" does not take the files of "/Documents".
        const QString remoteWithSlash = folder->remotePathTrailingSlash();
        if (!syncsWholeAccount && !serverPath.startsWith(remoteWithSlash))
            continue;
        // Block list entries are compared with the path inside the sync folder. For the remote
        // folder "/Docs" and the file "/Docs/a/b.txt", the six characters of "/Docs/" are cut and
        // "a/b.txt" remains; for a whole-account folder only the leading slash goes.
        const QString folderRelativePath = serverPath.mid(syncsWholeAccount ? 1 : remoteWithSlash.size());
        bool ok = false;
        const QStringList excluded = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, &ok);
        const bool isExcluded = std::any_of(excluded.begin(), excluded.end(), [&folderRelativePath](const QString &entry) {
            return folderRelativePath.startsWith(entry);
        });
        // An excluded match does not end the search, since another folder of the same account may
        // still sync the file.
        if (!isExcluded)
            return folder;
    }
    return nullptr;
}

// Both arguments are in seconds, lockTime counted from the epoch. Minutes are rounded down: 119
// seconds left give 1, 59 give 0, and an expired lock gives 0 instead of a negative number.
int EditLocallyJob::fileLockTimeRemainingMinutes(qint64 lockTime, qint64 lockTimeout)
{
    const qint64 remainingSeconds = lockTime + lockTimeout - QDateTime::currentSecsSinceEpoch();
    return remainingSeconds <= 0 ? 0 : int(remainingSeconds / 60);
}

bool EditLocallyJob::isExecutableFile(const QString &localPath)
{
    const QFileInfo info(localPath);
    // Directories normally carry execute bits, which there mean permission to enter, so they must
    // be ruled out before the bits are tested.
    if (info.isDir())
        return false;
    const QFile::Permissions executeBits = QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;
    if (info.permissions() & executeBits)
        return true;
    if (info.suffix().compare(QLatin1String("desktop"), Qt::CaseInsensitive) == 0)
        return true;
    // Catches what the bits and the suffix miss, such as a shell script without execute
    // permission. inherits also accepts types derived from the named ones.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(info);
    return mime.inherits(QStringLiteral("application/x-desktop")) || mime.inherits(QStringLiteral("application/x-shellscript"))
        || mime.inherits(QStringLiteral("application/x-executable"));
}

void EditLocallyJob::startSetup()
{
    if (_token.isEmpty() || _relPath.isEmpty() || _userId.isEmpty()) {
        // Only the length of the token is written, which keeps the token itself out of the log.
        qCWarning(lcEditLocallyJob) << "Could not start setup."
                                    << "token length:" << _token.size() << "relPath:" << _relPath << "userId:" << _userId;
        return;
    }

    showLoadingDialog(QString());

    // The token and path checks need no network, so a malformed request ends here before anything
    // is sent to the server. The loading dialog is already up; showError closes it.
    if (!isTokenValid(_token)) {
        showError(tr("Invalid token received."), tr("Please try again."));
        return;
    }
    if (!isRelPathValid(_relPath)) {
        showError(tr("Invalid file path was provided."), tr("Please try again."));
        return;
    }
    _accountState = AccountManager::instance()->accountFromUserId(_userId);
    if (!_accountState) {
        showError(tr("Could not find an account for local editing."), tr("Please try again."));
        return;
    }
    startTokenRemoteCheck();
}

// Asks the server whether it issued this token for this path. The reply arrives in
// remoteTokenCheckResultReceived, and no folder is searched before that.
void EditLocallyJob::startTokenRemoteCheck()
{
    if (!_accountState || !_accountState->account() || _relPath.isEmpty() || _token.isEmpty()) {
        showError(tr("Could not start editing locally."),
                  tr("An error occurred trying to verify the request to edit locally."));
        return;
    }
    const QString encodedToken = QString::fromLatin1(QUrl::toPercentEncoding(_token));
    // QUrlQuery takes items in percent-encoded form, so a percent sign in a file name has to be
    // encoded beforehand. "Docs/a b.txt" is sent as "%2FDocs%2Fa%20b.txt".
    const QString encodedPath = QString::fromLatin1(QUrl::toPercentEncoding(prefixSlashToPath(_relPath)));
    auto *job = new SimpleApiJob(_accountState->account(), QLatin1String(Protocol::openLocalEditorPath) + encodedToken, this);
    job->setVerb(SimpleApiJob::Verb::Post);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("path"), encodedPath);
    job->addQueryParams(query);
    connect(job, &SimpleApiJob::resultReceived, this, &EditLocallyJob::remoteTokenCheckResultReceived);
    job->start();
}

void EditLocallyJob::remoteTokenCheckResultReceived(int statusCode)
{
    qCInfo(lcEditLocallyJob) << "token check result" << statusCode;
    // Only status 200 counts as confirmation. The answer is kept because proceedWithSetup checks
    // it again before any local work starts.
    _tokenVerified = statusCode == 200;
    if (!_tokenVerified) {
        showError(tr("Could not validate the request to open a file from server."), tr("Please try again."));
        return;
    }
    findAfolderAndConstructPaths();
}

// The order is fixed: the path inside the folder is derived from the folder, and the parent from
// that path. An empty result at any stage ends the job with the same message.
void EditLocallyJob::findAfolderAndConstructPaths()
{
    const QString notFound = tr("Could not find a file for local editing. Make sure it is not excluded via selective sync.");
    _folderForFile = findFolderForFile(_relPath, _userId);
    if (!_folderForFile) {
        showError(notFound, _relPath);
        return;
    }
    _relativePathToRemoteRoot = getRelativePathToRemoteRootForFile();
    if (_relativePathToRemoteRoot.isEmpty()) {
        showError(notFound, _relPath);
        return;
    }
    _relPathParent = getRelativePathParent();
    if (_relPathParent.isEmpty()) {
        showError(notFound, _relPath);
        return;
    }
    // A file at the top of the sync folder needs no parent item, as isFileParentItemValid accepts
    // that case without one. Other files need their parent's properties from the server first.
    if (_relPathParent == rootPath)
        proceedWithSetup();
    else
        fetchRemoteFileParentInfo();
}

QString EditLocallyJob::getRelativePathToRemoteRootForFile() const
{
    if (!_folderForFile)
        return QString();
    if (_folderForFile->remotePath() == rootPath)
        return _relPath;
    // The leading slash is dropped to match the form of _relPath: with the remote folder "/Docs/"
    // the prefix is "Docs/", and "Docs/a/b.txt" becomes "a/b.txt".
    const QString remoteFolder = _folderForFile->remotePathTrailingSlash().mid(1);
    return _relPath.startsWith(remoteFolder) ? _relPath.mid(remoteFolder.size()) : _relPath;
}

QString EditLocallyJob::getRelativePathParent() const
{
    if (_relativePathToRemoteRoot.isEmpty())
        return QString();
    // "a/b/c.txt" gives "a/b", while "c.txt" has a single part and gives "/". An empty string is
    // kept for the case where no path is known.
    QStringList parts = _relativePathToRemoteRoot.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return rootPath;
    parts.removeLast();
    return parts.join(QLatin1Char('/'));
}

void EditLocallyJob::fetchRemoteFileParentInfo()
{
    if (_relPathParent == rootPath) {
        qCWarning(lcEditLocallyJob) << "LsColJob must only be used for nested folders.";
        showError(tr("Could not start editing locally."), tr("An error occurred during data retrieval."));
        return;
    }
    // The parent path is relative to the sync folder, so the remote path goes in front again:
    // "/Docs/" and "a" give "/Docs/a".
    const QString path = QDir::cleanPath(_folderForFile->remotePathTrailingSlash() + _relPathParent);
    auto *job = new LsColJob(_accountState->account(), path, this);
    const QByteArray sk = QByteArray(Protocol::skNamespace) + ':';
    job->setProperties({QByteArrayLiteral("resourcetype"), QByteArrayLiteral("getlastmodified"),
                        QByteArrayLiteral("getetag"), sk + "size", sk + "id", sk + "permissions", sk + "checksums"});
    // The entries must have filled _fileParentItem by the time proceedWithSetup runs. If no entry
    // matched, the item stays null and proceedWithSetup reports the failure.
    connect(job, &LsColJob::directoryListingIterated, this, &EditLocallyJob::slotDirectoryListingIterated);
    connect(job, &LsColJob::finishedWithoutError, this, &EditLocallyJob::proceedWithSetup);
    connect(job, &LsColJob::finishedWithError, this, &EditLocallyJob::slotLsColJobFinishedWithError);
    job->start();
}

void EditLocallyJob::slotDirectoryListingIterated(const QString &name, const QMap<QString, QString> &properties)
{
    if (_relPathParent == rootPath) {
        qCWarning(lcEditLocallyJob) << "LsColJob must only be used for nested folders.";
        showError(tr("Could not start editing locally."), tr("An error occurred during data retrieval."));
        return;
    }
    // sender() is null outside a signal delivery, so a direct call ends in the error below. The
    // job is needed at the end to disconnect from it.
    auto *job = qobject_cast<LsColJob *>(sender());
    if (!job) {
        qCWarning(lcEditLocallyJob) << "Must call slotDirectoryListingIterated from a signal.";
        showError(tr("Could not start editing locally."), tr("An error occurred during data retrieval."));
        return;
    }
    // The listing holds the folder and its children, and only the folder's own entry is wanted.
    // With the parent "a", a name ending in "/a" passes and one ending in "/a/b.txt" does not.
    if (!name.endsWith(QLatin1Char('/') + _relPathParent))
        return;

    // The name is reduced to the form the journal lookups use: without the dav path "Docs/a" is
    // left, and without the remote folder "Docs/" just "a".
    QString path = name.mid(_accountState->account()->davPath().size());
    const QString remoteFolder = _folderForFile ? _folderForFile->remotePathTrailingSlash().mid(1) : QString();
    if (!remoteFolder.isEmpty() && path.startsWith(remoteFolder))
        path = path.mid(remoteFolder.size());
    _fileParentItem = SyncFileItem::fromProperties(path, properties);
    // A child may bear its parent's name, as in "a/a", and would pass the suffix test as well.
    // Disconnecting after the first match keeps it from replacing the item.
    disconnect(job, &LsColJob::directoryListingIterated, this, &EditLocallyJob::slotDirectoryListingIterated);
}

void EditLocallyJob::slotLsColJobFinishedWithError(QNetworkReply *reply)
{
    const int statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCWarning(lcEditLocallyJob) << "LSCOL job error" << reply->errorString() << statusCode << reply->error();
    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    // A reply can fail without a network error when its content is not the expected XML, and
    // errorString would then not name the cause. The reason goes to the log only; the user sees a
    // fixed text.
    const QString reason = reply->error() == QNetworkReply::NoError && !isXmlContentType(contentType)
        ? tr("Server error: PROPFIND reply is not XML formatted!")
        : reply->errorString();
    qCWarning(lcEditLocallyJob) << "Could not proceed with setup as file PROPFIND job has failed." << statusCode << reason;
    showError(tr("Could not find a remote file info for local editing. Make sure its path is valid."), _relPath);
}

// Reached directly for files at the top of the folder and from the finished listing for nested
// ones. It checks the token result, the folder and the parent item before building the local path.
void EditLocallyJob::proceedWithSetup()
{
    if (!_tokenVerified) {
        qCWarning(lcEditLocallyJob) << "Could not proceed with setup as token is not verified.";
        showError(tr("Could not validate the request to open a file from server."), tr("Please try again."));
        return;
    }
    _fileName = _relPath.split(QLatin1Char('/')).last();
    // Time may have passed while the parent was listed, so the folder is looked up again instead
    // of relying on the earlier result.
    _folderForFile = findFolderForFile(_relPath, _userId);
    if (!_folderForFile) {
        showError(tr("Could not find a file for local editing. Make sure it is not excluded via selective sync."), _relPath);
        return;
    }
    if (!isFileParentItemValid()) {
        showError(tr("Could not find a file for local editing. Make sure its path is valid and it is synced locally."),
                  _relPath);
        return;
    }
    // Plain concatenation: path() has to end with a slash for the result to name the file.
    _localFilePath = _folderForFile->path() + _relativePathToRemoteRoot;
    // This dialog was opened without a file name; startEditLocally opens a new one that shows it.
    Systray::instance()->destroyEditFileLocallyLoadingDialog();
    startEditLocally();
}

bool EditLocallyJob::isFileParentItemValid() const
{
    return (_fileParentItem && !_fileParentItem->isEmpty()) || _relPathParent == rootPath;
}

void EditLocallyJob::startEditLocally()
{
    if (_fileName.isEmpty() || _localFilePath.isEmpty() || !_folderForFile) {
        qCWarning(lcEditLocallyJob) << "Could not start to edit locally."
                                    << "fileName:" << _fileName << "localFilePath:" << _localFilePath
                                    << "folderForFile:" << _folderForFile.data();
        showError(tr("Could not start editing locally."), tr("An error occurred during setup."));
        return;
    }

    showLoadingDialog(_fileName);

    if (_folderForFile->isSyncRunning()) {
        // A one-shot connection, made before the sync is told to stop so that its end cannot be
        // missed. Left in place, it would also fire at the end of the job's own run and start the
        // preparation over again.
        _syncTerminatedConnection = connect(_folderForFile.data(), &Folder::syncFinished, this, [this] {
            disconnect(_syncTerminatedConnection);
            startSyncBeforeOpening();
        });
        _folderForFile->setSilenceErrorsUntilNextSync(true);
        _folderForFile->slotTerminateSync();
        // Remembers that the user's normal sync was cut short. restartStoppedFolderSync reads this
        // once the file is open or the job has failed.
        _shouldScheduleFolderSyncAfterFileIsOpened = true;
        return;
    }
    startSyncBeforeOpening();
}

// Names the parent, the file and the parent's item for a run limited to this file. The item is
// null when the parent is the root. The run before opening and the run after locking both use
// these options.
SyncEngine::SingleItemDiscoveryOptions EditLocallyJob::singleItemOptions() const
{
    return {_relPathParent, _relativePathToRemoteRoot, _fileParentItem};
}

void EditLocallyJob::startSyncBeforeOpening()
{
    if (!_folderForFile || !eraseBlacklistRecordForItem()) {
        showError(tr("Could not start editing locally."),
                  tr("An error occurred trying to synchronise the file to edit locally."));
        return;
    }
    // This call also sets the instruction and direction on the parent item, so it has to come
    // before singleItemOptions hands that item to the engine.
    if (!checkIfFileParentSyncIsNeeded()) {
        processLocalItem();
        return;
    }
    SyncEngine &engine = _folderForFile->syncEngine();
    _discoveredConnection = connect(&engine, &SyncEngine::itemDiscovered, this, &EditLocallyJob::slotItemDiscovered);
    // A run that ends without the file (a failed listing, say) would leave the job waiting for ever.
    _runFinishedConnection = connect(_folderForFile.data(), &Folder::syncStarted, this, [this] {
        // The end is watched only once a run has started, so that the end of an earlier run is not
        // taken for this one's. The same member holds first the start and then the end connection,
        // which lets slotItemCompleted drop whichever is current.
        disconnect(_runFinishedConnection);
        _runFinishedConnection = connect(_folderForFile.data(), &Folder::syncFinished, this, [this] {
            disconnect(_runFinishedConnection);
            disconnect(_discoveredConnection);
            disconnect(_completedConnection);
            showError(tr("Could not start editing locally."),
                      tr("An error occurred trying to synchronise the file to edit locally."));
        });
    });
    // The options and the connections above must be in place before the run is forced, or it could
    // begin without the limit or report the file unheard.
    engine.setSingleItemDiscoveryOptions(singleItemOptions());
    FolderMan::instance()->forceSyncForFolder(_folderForFile);
}

bool EditLocallyJob::eraseBlacklistRecordForItem()
{
    if (!_folderForFile || !isFileParentItemValid()) {
        qCWarning(lcEditLocallyJob) << "_folderForFile or _fileParentItem is invalid!";
        return false;
    }
    // With the root as parent there is no item and hence no entry to wipe. This must return before
    // _fileParentItem is used below.
    if (!_fileParentItem && _relPathParent == rootPath)
        return true;
    if (_folderForFile->isSyncRunning()) {
        qCWarning(lcEditLocallyJob) << "_folderForFile is syncing";
        return false;
    }
    SyncJournalDb *journal = _folderForFile->journalDb();
    // The entry looked up and wiped is the parent folder's, not the file's.
    if (journal->errorBlacklistEntry(_fileParentItem->_file).isValid())
        journal->wipeErrorBlacklistEntry(_fileParentItem->_file);
    return true;
}

// Returns whether a run is needed before opening, and prepares the parent item for it. With the
// root as parent, or without a usable item, the answer is yes.
bool EditLocallyJob::checkIfFileParentSyncIsNeeded()
{
    if (_relPathParent == rootPath || !_fileParentItem || _fileParentItem->isEmpty())
        return true;

    SyncJournalDb *journal = _folderForFile->journalDb();
    SyncJournalFileRecord parentRecord;
    journal->getFileRecord(_fileParentItem->_file, &parentRecord);
    // The journal does not know the parent yet, so it is marked as new and to be downloaded.
    if (!parentRecord.isValid()) {
        _fileParentItem->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_NEW;
        _fileParentItem->_direction = SyncFileItem::Down;
        return true;
    }
    if (parentRecord._etag != _fileParentItem->_etag && parentRecord._modtime != _fileParentItem->_modtime) {
        _fileParentItem->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA;
        // The side with the later modification time wins: a journal time of 100 against 200 on the
        // server gives Down, 200 against 100 gives Up.
        _fileParentItem->_direction = parentRecord._modtime < _fileParentItem->_modtime ? SyncFileItem::Down : SyncFileItem::Up;
        return true;
    }
    _fileParentItem->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA;
    _fileParentItem->_direction = SyncFileItem::Down;
    SyncJournalFileRecord fileRecord;
    journal->getFileRecord(_relativePathToRemoteRoot, &fileRecord);
    // The parent needs no update of its own here, so only a file missing from the journal calls
    // for a run. A known file goes straight to processLocalItem.
    return !fileRecord.isValid();
}

void EditLocallyJob::slotItemDiscovered(const SyncFileItemPtr &item)
{
    if (!item || item->isEmpty()) {
        qCWarning(lcEditLocallyJob) << "invalid item";
        showError(tr("Could not start editing locally."),
                  tr("An error occurred trying to synchronise the file to edit locally."));
        return;
    }
    // Other items can be discovered in the same run, the parent for one; they are passed over and
    // the connection stays.
    if (item->_file != _relativePathToRemoteRoot)
        return;
    disconnect(_discoveredConnection);
    // An unchanged file has nothing to carry out, so the job does not wait for a completion signal
    // and takes the next step at once.
    if (item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_NONE) {
        slotItemCompleted(item);
        return;
    }
    _completedConnection = connect(&_folderForFile->syncEngine(), &SyncEngine::itemCompleted, this,
                                   &EditLocallyJob::slotItemCompleted);
}

void EditLocallyJob::slotItemCompleted(const SyncFileItemPtr &item)
{
    if (!item || item->isEmpty()) {
        qCWarning(lcEditLocallyJob) << "invalid item";
        return;
    }
    if (item->_file != _relativePathToRemoteRoot)
        return;
    disconnect(_completedConnection);
    disconnect(_discoveredConnection);
    // Without this the normal end of the run would reach the handler from startSyncBeforeOpening
    // and report an error for a file that has arrived.
    disconnect(_runFinishedConnection);
    processLocalItem();
}

void EditLocallyJob::processLocalItem()
{
    SyncJournalFileRecord record;
    _folderForFile->journalDb()->getFileRecord(_relativePathToRemoteRoot, &record);
    // Directories are opened without a lock, whatever the server offers.
    if (record.isValid() && record.isDirectory()) {
        openFile();
        return;
    }
    if (_accountState->account()->capabilities().filesLockAvailable())
        lockFile();
    else
        openFile();
}

// If the journal already shows a lock, no request is sent. Otherwise the lock is requested, and a
// single-item run after the reply brings its details. The wait ends with whichever comes first: an
// item seen as locked, the end of that run, or a lock error.
void EditLocallyJob::lockFile()
{
    const AccountPtr account = _accountState->account();
    SyncJournalDb *journal = _folderForFile->journalDb();
    if (account->fileLockStatus(journal, _relativePathToRemoteRoot) == SyncFileItem::LockStatus::LockedItem) {
        fileAlreadyLocked();
        return;
    }

    SyncEngine *engine = &_folderForFile->syncEngine();
    const auto lockSeen = [this](const SyncFileItemPtr &item) {
        if (item && item->_file == _relativePathToRemoteRoot && item->_locked == SyncFileItem::LockStatus::LockedItem)
            fileLockSuccess(item);
    };
    _folderConnections.append(connect(engine, &SyncEngine::itemCompleted, this, lockSeen));
    _folderConnections.append(connect(engine, &SyncEngine::itemDiscovered, this, lockSeen));
    // A run fetches the new lock state of the file.
    _folderConnections.append(connect(account.data(), &Account::lockFileSuccess, this, [this, engine] {
        // The lock is taken: a run that does not show it still ends the wait, with the journal's lock.
        _folderConnections.append(connect(_folderForFile.data(), &Folder::syncStarted, this, [this] {
            // As before opening, the end counts only after a start, so a run that was already
            // ending does not finish the wait too early.
            _folderConnections.append(connect(_folderForFile.data(), &Folder::syncFinished, this, [this] {
                SyncJournalFileRecord record;
                _folderForFile->journalDb()->getFileRecord(_relativePathToRemoteRoot, &record);
                fileLockProcedureComplete(tr("File %1 now locked.").arg(_fileName),
                                          lockDurationText(fileLockTimeRemainingMinutes(
                                              record._lockInfo._lockTime, record._lockInfo._lockTimeout)),
                                          true);
            }));
        }));
        engine->setSingleItemDiscoveryOptions(singleItemOptions());
        FolderMan::instance()->forceSyncForFolder(_folderForFile);
    }));
    _folderConnections.append(connect(account.data(), &Account::lockFileError, this, &EditLocallyJob::fileLockError));
    // Sent last, when the handlers for success, error and the item are all connected.
    account->setLockFileState(prefixSlashToPath(_relPath), journal, SyncFileItem::LockStatus::LockedItem);
}

void EditLocallyJob::fileAlreadyLocked()
{
    SyncJournalFileRecord record;
    _folderForFile->journalDb()->getFileRecord(_relativePathToRemoteRoot, &record);
    fileLockProcedureComplete(tr("File %1 already locked.").arg(_fileName),
                              lockDurationText(fileLockTimeRemainingMinutes(record._lockInfo._lockTime,
                                                                            record._lockInfo._lockTimeout)),
                              true);
}

void EditLocallyJob::fileLockSuccess(const SyncFileItemPtr &item)
{
    qCDebug(lcEditLocallyJob) << "File lock succeeded, showing notification" << _relPath;
    fileLockProcedureComplete(tr("File %1 now locked.").arg(_fileName),
                              lockDurationText(fileLockTimeRemainingMinutes(item->_lockTime, item->_lockTimeout)), true);
}

void EditLocallyJob::fileLockError(const QString &errorMessage)
{
    qCWarning(lcEditLocallyJob) << "File lock failed, showing notification" << _relPath << errorMessage;
    // A failed lock does not stop the edit: the user gets a warning and the file is opened all the
    // same.
    fileLockProcedureComplete(tr("File %1 could not be locked.").arg(_fileName), errorMessage, false);
}

void EditLocallyJob::fileLockProcedureComplete(const QString &notificationTitle, const QString &notificationMessage,
                                               bool success)
{
    Systray::instance()->showMessage(notificationTitle, notificationMessage,
                                     success ? QSystemTrayIcon::Information : QSystemTrayIcon::Warning);
    // Discovery, completion and the end of the run can each report the same lock. Dropping all
    // connections before opening ensures that only the first report opens the file.
    disconnectFolderSignals();
    openFile();
}

void EditLocallyJob::disconnectFolderSignals()
{
    for (const QMetaObject::Connection &connection : qAsConst(_folderConnections))
        disconnect(connection);
    _folderConnections.clear();
}

void EditLocallyJob::openFile()
{
    if (_localFilePath.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "Could not edit locally. Invalid local file path.";
        showError(tr("Could not start editing locally."), tr("Invalid local file path."));
        return;
    }
    // The desktop would run these rather than open them for editing.
    if (isExecutableFile(_localFilePath)) {
        qCWarning(lcEditLocallyJob) << "Not opening an executable file for local editing:" << _localFilePath;
        showError(tr("Could not open %1").arg(_fileName), tr("Executable files are not opened for local editing."));
        return;
    }

    const QUrl url = QUrl::fromLocalFile(_localFilePath);
    // The task works on its own copies of the URL and the name, so it reads no members from the
    // pool thread.
    const QString fileName = _fileName;
    // The job lives until it reports, which it does only after this task has.
    QThreadPool::globalInstance()->start([this, url, fileName] {
        const bool opened = QDesktopServices::openUrl(url);
        if (!opened)
            Q_EMIT callShowError(tr("Could not open %1").arg(fileName), tr("Please try again."));
        // Queued after callShowError, so on a refusal showError runs first in the job's thread and
        // the fileOpened call that follows does nothing.
        QMetaObject::invokeMethod(this, [this, opened] { fileOpened(opened); }, Qt::QueuedConnection);
    });
}

void EditLocallyJob::showLoadingDialog(const QString &fileName)
{
    // Without a display a QML window cannot be rendered; the edit goes on without it.
    if (DesktopSession::isHeadless())
        return;
    Systray::instance()->createEditFileLocallyLoadingDialog(fileName);
}

void EditLocallyJob::fileOpened(bool opened)
{
    // A refusal has been reported through callShowError.
    if (!opened)
        return;
    Systray::instance()->destroyEditFileLocallyLoadingDialog();
    restartStoppedFolderSync();
    // Emitted last, since a receiver may release the job; nothing here uses it afterwards.
    Q_EMIT finished();
}

// Called on success and on failure. It acts only if startEditLocally stopped a running sync, and
// clears the flag first so that a second call does not start another one.
void EditLocallyJob::restartStoppedFolderSync()
{
    if (!_shouldScheduleFolderSyncAfterFileIsOpened || !_folderForFile)
        return;
    _shouldScheduleFolderSyncAfterFileIsOpened = false;
    // The single-item run may still be finishing: the folder then runs right after it.
    if (_folderForFile->isSyncRunning())
        FolderMan::instance()->scheduleFolder(_folderForFile);
    else
        _folderForFile->startSync();
}

// The common end for failures. The dialog is closed before the message appears, the stopped sync
// is resumed, and the error signal comes last because its receiver may release the job.
void EditLocallyJob::showError(const QString &message, const QString &informativeText)
{
    Systray::instance()->destroyEditFileLocallyLoadingDialog();
    showErrorNotification(message, informativeText);
    showErrorMessageBox(message, informativeText);
    restartStoppedFolderSync();
    Q_EMIT error(message, informativeText);
}

void EditLocallyJob::showErrorNotification(const QString &message, const QString &informativeText) const
{
    // Failures before the account is found, such as a malformed token, have no folder to attach to
    // and appear only in the message box.
    if (!_accountState || !_accountState->account() || !FolderMan::instance())
        return;
    const AccountPtr account = _accountState->account();
    for (Folder *folder : FolderMan::instance()->map()) {
        // The error is attached to the folder that syncs the whole account. If the account has no
        // such folder, this adds nothing and the message box remains.
        const AccountState *state = folder->accountState();
        if (!state || state->account() != account || folder->remotePath() != rootPath)
            continue;
        Q_EMIT folder->syncEngine().addErrorToGui(SyncFileItem::SoftError, message, informativeText,
                                                  ErrorCategory::GenericError);
        return;
    }
}

void EditLocallyJob::showErrorMessageBox(const QString &message, const QString &informativeText) const
{
    UserPrompt::Message box;
    box.name = QString::fromLatin1(errorBoxName);
    box.kind = UserPrompt::Kind::Warning;
    box.title = Theme::instance()->appNameGUI();
    box.text = message;
    box.informativeText = informativeText;
    // Shown from the event loop: the job does not wait for it.
    UserPrompt::instance()->open(box, EditLocallyManager::instance(), [](int) {});
}

} // namespace SKV
