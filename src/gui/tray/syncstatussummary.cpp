// SPDX-License-Identifier: GPL-2.0-or-later
#include "syncstatussummary.h"

#include "folderman.h"
#include "progressinfo.h"
#include "theme.h"
#include "user.h"
#include "usermodel.h"
#include "utility.h"

#include <algorithm>
#include <cmath>

namespace SKV {

// Keeps the text, icon, progress and busy flag of the status strip in step with one account's
// folders. load() picks the account, connects to its folders' progress and shows a first state;
// after that, signals from FolderMan, the folders and the account state drive the updates. Folder
// changes end in setSyncStateForFolder, account changes in setSyncStateToConnectedState. The set
// _foldersWithErrors is shared between the folder updates, so that one folder's success does not
// cover another's trouble. The setters at the end emit only when a value really changes.
Q_LOGGING_CATEGORY(lcSyncStatusModel, "corvane.gui.syncstatusmodel", QtInfoMsg)

namespace {
SyncResult::Status determineSyncStatus(const SyncResult &result)
{
    // Success and Problem are both judged by unresolved conflicts alone, so a Problem result
    // without one is shown as Success. A folder with no result yet, or one still preparing, counts
    // as running.
    const SyncResult::Status status = result.status();
    switch (status) {
    case SyncResult::Undefined:
    case SyncResult::SyncPrepare:
        return SyncResult::SyncRunning;
    case SyncResult::Success:
    case SyncResult::Problem:
        return result.hasUnresolvedConflicts() ? SyncResult::Problem : SyncResult::Success;
    default:
        return status;
    }
}

bool awaitsMnemonic(const Folder *folder)
{
    return !folder->syncResult().encryptedFoldersAwaitingMnemonic().isEmpty();
}

bool leftItemsForLater(const Folder *folder)
{
    return folder->syncResult().leftItemsForLater();
}
} // namespace

double calculateOverallPercent(qint64 totalFileCount, qint64 completedFile, qint64 totalSize, qint64 completedSize)
{
    // Without files there is nothing to measure, and returning here also keeps a zero total out of
    // the division.
    if (totalFileCount <= 0)
        return 0;
    // With 1 of 4 files and 50 of 96 bytes done this is 51 / 100, or 0.51. Bytes usually outweigh
    // the file count by far.
    const double done = double(completedFile + completedSize) / double(totalFileCount + totalSize);
    const auto percent = static_cast<qint64>(std::round(done * 100));
    // The bounds apply to whole percents, so the result stays on a 0.01 step: 2 of 3 gives 67 and
    // then 0.67, and anything above the total gives 1.
    return double(qBound<qint64>(0, percent, 100)) / 100;
}

// Until load() sets an account the strip keeps these starting values as far as folder states go,
// because onFolderSyncStateChanged ignores them without an account.
SyncStatusSummary::SyncStatusSummary(QObject *parent)
    : QObject(parent)
    , _syncIcon(Theme::instance()->syncStatusOk())
    , _syncStatusString(tr("All synced!"))
{
    if (FolderMan *manager = FolderMan::instance()) {
        connect(manager, &FolderMan::folderListChanged, this, &SyncStatusSummary::onFolderListChanged);
        connect(manager, &FolderMan::folderSyncStateChange, this, &SyncStatusSummary::onFolderSyncStateChanged);
    }
}

void SyncStatusSummary::load()
{
    User *user = UserModel::instance()->currentUser();
    if (!user)
        return;
    // The account has to be set first, since the steps below compare each folder's account with
    // it. Old error marks go before initSyncState, which sets them anew from the folders' present
    // results.
    setAccountState(user->accountState());
    clearFolderErrors();
    if (FolderMan *manager = FolderMan::instance())
        connectToFoldersProgress(manager->map());
    initSyncState();
}

bool SyncStatusSummary::reloadNeeded(AccountState *state) const
{
    return _accountState.data() != state;
}

void SyncStatusSummary::setAccountState(AccountStatePtr state)
{
    // Returning for the same account avoids a second connection, which would run the slot twice
    // for each state change.
    if (!reloadNeeded(state.data()))
        return;
    // The old account must be disconnected before the pointer is overwritten, or its changes would
    // still reach the strip.
    if (_accountState)
        disconnect(_accountState.data(), &AccountState::stateChanged, this, &SyncStatusSummary::onIsConnectedChanged);
    _accountState = state;
    // Every state change: signing out while not connected changes the strip too.
    if (_accountState)
        connect(_accountState.data(), &AccountState::stateChanged, this, &SyncStatusSummary::onIsConnectedChanged);
}

void SyncStatusSummary::onFolderListChanged(const Folder::Map &folderMap)
{
    connectToFoldersProgress(folderMap);
    // The last folder's state would otherwise stay on the strip.
    if (!hasFolder())
        setSyncStateToConnectedState();
}

bool SyncStatusSummary::hasFolder() const
{
    FolderMan *manager = FolderMan::instance();
    if (!manager || !_accountState)
        return false;
    const Folder::Map &map = manager->map();
    return std::any_of(map.cbegin(), map.cend(), [this](const Folder *folder) { return folder->accountState() == _accountState.data(); });
}

void SyncStatusSummary::connectToFoldersProgress(const Folder::Map &map)
{
    // Removed folders take their connections with them; only the bookkeeping goes.
    for (auto it = _progressConnections.begin(); it != _progressConnections.end();) {
        // The key may point to a deleted folder, so it is only compared as a pointer and not
        // dereferenced.
        if (std::find(map.cbegin(), map.cend(), it.key()) == map.cend())
            it = _progressConnections.erase(it);
        else
            ++it;
    }
    for (Folder *folder : map) {
        const bool ours = _accountState && folder->accountState() == _accountState.data();
        // This runs on every change of the folder list; the lookup keeps a folder that is already
        // known from being connected twice.
        if (ours && !_progressConnections.contains(folder)) {
            _progressConnections.insert(
                folder, connect(folder, &Folder::progressInfo, this, &SyncStatusSummary::onFolderProgressInfo));
        } else if (!ours && _progressConnections.contains(folder)) {
            // Reached when the folder still exists but the account shown has changed. take()
            // removes the entry and hands back the connection in one step.
            disconnect(_progressConnections.take(folder));
        }
    }
}

void SyncStatusSummary::initSyncState()
{
    FolderMan *manager = FolderMan::instance();
    if (!manager || !hasFolder()) {
        setSyncStateToConnectedState();
        return;
    }
    // Each folder writes to the strip in map order. If A has an error and B then succeeds, B finds
    // A marked and shows A's state again.
    for (Folder *folder : manager->map())
        onFolderSyncStateChanged(folder);
}

void SyncStatusSummary::onFolderSyncStateChanged(const Folder *folder)
{
    if (!folder || !_accountState || folder->accountState() != _accountState.data())
        return;
    setSyncStateForFolder(folder);
}

bool SyncStatusSummary::isOffline() const
{
    // False without an account, so showNotConnected, which dereferences the account state, is
    // reached only when one is set.
    return _accountState && !_accountState->isConnected();
}

void SyncStatusSummary::setSyncStateForFolder(const Folder *folder)
{
    // Being offline outranks whatever the folder reports, and the error marks stay as they were.
    if (isOffline()) {
        showNotConnected();
        return;
    }
    Theme *theme = Theme::instance();
    switch (determineSyncStatus(folder->syncResult())) {
    // Running and paused folders keep an error mark from an earlier run; in this switch only the
    // success branch removes it.
    case SyncResult::NotYetStarted:
    case SyncResult::SyncRunning:
        setSyncing(true);
        setSyncStatusString(tr("Syncing"));
        setSyncStatusDetailString(QString());
        setSyncIcon(theme->syncStatusRunning());
        break;
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        setSyncing(false);
        setSyncStatusString(tr("Sync paused"));
        setSyncStatusDetailString(QString());
        setSyncIcon(theme->syncStatusPause());
        break;
    case SyncResult::Problem:
        // Shown only for unresolved conflicts: the files synced, a copy waits for the user.
        setSyncing(false);
        setSyncStatusString(tr("Some files have conflicts to resolve"));
        setSyncStatusDetailString(tr("See below for the conflicts"));
        setSyncIcon(theme->syncStatusWarning());
        markFolderAsError(folder);
        break;
    case SyncResult::Error:
    case SyncResult::SetupError:
        setSyncing(false);
        setSyncStatusString(tr("Some files couldn't be synced!"));
        setSyncStatusDetailString(tr("See below for errors"));
        setSyncIcon(theme->syncStatusError());
        markFolderAsError(folder);
        break;
    case SyncResult::Success:
        // Tested before the plain success text because a folder can count as Success and still
        // have skipped items.
        if (leftItemsForLater(folder)) {
            showItemsLeftForLater(folder);
        } else if (!folderErrors() || folderError(folder)) {
            setSyncing(false);
            setSyncStatusString(tr("All synced!"));
            setSyncStatusDetailString(QString());
            setSyncIcon(theme->syncStatusOk());
            markFolderAsSuccess(folder);
        } else {
            showFolderWithErrors();
        }
        break;
    default:
        break;
    }
}

// A folder that synced fine does not hide another folder's warning or error, nor leave the
// "Syncing" of its own run on the strip.
void SyncStatusSummary::showFolderWithErrors()
{
    FolderMan *manager = FolderMan::instance();
    // The set is sorted, so this is the folder with the smallest alias, not the latest to fail.
    // begin() is valid because the caller comes here only when the set is not empty.
    const Folder *errored = manager ? manager->folder(*_foldersWithErrors.begin()) : nullptr;
    // The mark may be out of date, so the folder's present result is checked. The check also ends
    // the recursion: a folder that passes it takes another branch and does not return here.
    if (errored && (determineSyncStatus(errored->syncResult()) != SyncResult::Success || leftItemsForLater(errored)))
        setSyncStateForFolder(errored);
}

// A run that left items for later is not "All synced!": say what they wait for.
void SyncStatusSummary::showItemsLeftForLater(const Folder *folder)
{
    // A folder with both kinds of waiting items shows the mnemonic text, because that one may need
    // the user to act.
    if (awaitsMnemonic(folder))
        showAwaitingMnemonic(folder);
    else
        showAwaitingRetry(folder);
}

// Encrypted folders left out: say where the mnemonic is entered.
void SyncStatusSummary::showAwaitingMnemonic(const Folder *folder)
{
    setSyncing(false);
    setSyncStatusString(tr("Encrypted folders are not synced"));
    const SyncResult &result = folder->syncResult();
    const bool one = result.encryptedFoldersAwaitingMnemonic().size() == 1;
    QString detail = one ? tr("%1 waits for your mnemonic: enter it with \"Set up encryption\" in the account settings")
                         : tr("%1 wait for your mnemonic: enter it with \"Set up encryption\" in the account settings");
    // When the keychain did not answer, this text replaces the request for the mnemonic, as the
    // keys will be read again without the user. Both texts take the folder names as %1 below.
    if (result.keysAwaitKeychain()) {
        detail = one ? tr("%1 waits for the keychain, which did not answer; the keys are read again shortly")
                     : tr("%1 wait for the keychain, which did not answer; the keys are read again shortly");
    }
    setSyncStatusDetailString(detail.arg(result.encryptedFoldersAwaitingMnemonicText()));
    setSyncIcon(Theme::instance()->syncStatusWarning());
    // Marked although its result may count as Success, so that another folder's success does not
    // put "All synced!" over this warning.
    markFolderAsError(folder);
}

// Items skipped until their back-off ends: say when they are tried again.
void SyncStatusSummary::showAwaitingRetry(const Folder *folder)
{
    setSyncing(false);
    setSyncStatusString(tr("Some files are not synced yet"));
    // The text covers the whole account, not just this folder, hence the collected result.
    setSyncStatusDetailString(FolderMan::nextRetryText(itemsAwaitingRetry()));
    setSyncIcon(Theme::instance()->syncStatusWarning());
    markFolderAsError(folder);
}

// The strip speaks for the whole account: every folder's waiting files, the earliest retry.
SyncResult SyncStatusSummary::itemsAwaitingRetry() const
{
    SyncResult waiting;
    FolderMan *manager = FolderMan::instance();
    if (!manager || !_accountState)
        return waiting;
    for (const Folder *folder : manager->map()) {
        if (folder->accountState() != _accountState.data())
            continue;
        const SyncResult &result = folder->syncResult();
        // One call per item makes the counts add up: folders with 2 and 3 waiting items give 5
        // entries, each carrying its own folder's retry time.
        for (int i = 0; i < result.numItemsAwaitingRetry(); ++i)
            waiting.addItemAwaitingRetry(result.nextRetryTime());
    }
    return waiting;
}

const Folder *SyncStatusSummary::folderWithItemsLeftForLater() const
{
    FolderMan *manager = FolderMan::instance();
    if (!manager || !_accountState)
        return nullptr;
    for (const Folder *folder : manager->map()) {
        if (folder->accountState() == _accountState.data() && leftItemsForLater(folder))
            return folder;
    }
    return nullptr;
}

void SyncStatusSummary::setSyncStateToConnectedState()
{
    if (isOffline()) {
        showNotConnected();
        return;
    }
    setSyncing(false);
    // Cleared before the branches below, which set a detail text only where they have one; a
    // leftover progress text would otherwise stay.
    setSyncStatusDetailString(QString());
    if (const Folder *waiting = folderWithItemsLeftForLater()) {
        showItemsLeftForLater(waiting);
        return;
    }
    if (!hasFolder()) {
        setSyncStatusString(tr("No folder is set up"));
        setSyncStatusDetailString(tr("Add a folder to sync your files"));
        setSyncIcon(Theme::instance()->syncStatusWarning());
        return;
    }
    setSyncStatusString(tr("All synced!"));
    setSyncIcon(Theme::instance()->syncStatusOk());
}

void SyncStatusSummary::showNotConnected()
{
    setSyncing(false);
    // The network is not what keeps a signed-out account from syncing: the user has to log in,
    // also when the server refused the password and the login window was left closed.
    if (_accountState->needsSignIn()) {
        setSyncStatusString(tr("Signed out"));
        setSyncStatusDetailString(tr("Log in to sync your files"));
        setSyncIcon(Theme::instance()->syncStatusWarning());
        return;
    }
    setSyncStatusString(tr("Offline"));
    setSyncStatusDetailString(QString());
    setSyncIcon(Theme::instance()->folderOffline());
}

void SyncStatusSummary::onIsConnectedChanged()
{
    setSyncStateToConnectedState();
}

void SyncStatusSummary::onFolderProgressInfo(const ProgressInfo &progress)
{
    const qint64 completedSize = progress.completedSize();
    const qint64 currentFile = progress.currentFile();
    const qint64 completedFile = progress.completedFiles();
    // The totals are raised to what has already been reached, so the strip cannot claim more than
    // the whole: current file 5 with a total of 3 reads "5 of 5".
    const qint64 totalSize = qMax(completedSize, progress.totalSize());
    const qint64 totalFileCount = qMax(currentFile, progress.totalFiles());

    // The bar counts finished files while the text below names the current one, so "file 3 of 10"
    // can go with only 2 files in the measure.
    setSyncProgress(calculateOverallPercent(totalFileCount, completedFile, totalSize, completedSize));

    // A run without bytes to transfer leaves the detail text alone. The time left is added only
    // when the progress data trusts its own estimate.
    if (totalSize > 0) {
        const QString completed = Utility::octetsToString(completedSize);
        const QString total = Utility::octetsToString(totalSize);
        if (progress.trustEta()) {
            const QString left = Utility::durationToDescriptiveString1(progress.totalProgress().estimatedEta);
            setSyncStatusDetailString(tr("%1 of %2 · %3 left").arg(completed, total, left));
        } else {
            setSyncStatusDetailString(tr("%1 of %2").arg(completed, total));
        }
    }
    if (totalFileCount > 0)
        setSyncStatusString(tr("Syncing file %1 of %2").arg(currentFile).arg(totalFileCount));
}

void SyncStatusSummary::markFolderAsError(const Folder *folder)
{
    // The alias is stored instead of the pointer, so a mark can outlive its folder without
    // dangling. Marking a folder twice keeps one entry.
    _foldersWithErrors.insert(folder->alias());
}

void SyncStatusSummary::markFolderAsSuccess(const Folder *folder)
{
    // Erasing an alias that is not in the set does nothing, so the caller need not check first.
    _foldersWithErrors.erase(folder->alias());
}

bool SyncStatusSummary::folderErrors() const
{
    return !_foldersWithErrors.empty();
}

bool SyncStatusSummary::folderError(const Folder *folder) const
{
    return _foldersWithErrors.count(folder->alias()) > 0;
}

void SyncStatusSummary::clearFolderErrors()
{
    _foldersWithErrors.clear();
}

void SyncStatusSummary::setSyncProgress(double value)
{
    if (_progress == value) // NaN never compares equal
        return;
    // Stored before the signal, here and in the setters below, because bindings read the property
    // back as soon as it is emitted.
    _progress = value;
    Q_EMIT syncProgressChanged();
}

void SyncStatusSummary::setSyncIcon(const QUrl &value)
{
    if (_syncIcon == value)
        return;
    _syncIcon = value;
    Q_EMIT syncIconChanged();
}

void SyncStatusSummary::setSyncing(bool value)
{
    if (_isSyncing == value)
        return;
    _isSyncing = value;
    Q_EMIT syncingChanged();
}

void SyncStatusSummary::setSyncStatusString(const QString &value)
{
    if (_syncStatusString == value)
        return;
    _syncStatusString = value;
    Q_EMIT syncStatusStringChanged();
}

void SyncStatusSummary::setSyncStatusDetailString(const QString &value)
{
    if (_syncStatusDetailString == value)
        return;
    _syncStatusDetailString = value;
    Q_EMIT syncStatusDetailStringChanged();
}

} // namespace SKV
