// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagateitemjob.h"

#include "account.h"
#include "asserts.h"
#include "errorblacklistclock.h"
#include "protocolconstants.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QDateTime>
#include <QDir>

namespace SKV {

namespace {
constexpr int httpForbidden = 403;
constexpr int httpPayloadTooLarge = 413;
constexpr int httpUnsupportedMediaType = 415;
constexpr int httpInsufficientStorage = 507;

qint64 envSeconds(const char *name)
{
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok ? value : 0;
}

// Seconds until the lock the server listed for the item runs out; 0 when none is listed or it
// has run out already (then the server's clock or its answer is off, and the ladder decides).
qint64 listedLockLeft(const SyncFileItem &item, qint64 now)
{
    if (item._locked != SyncFileItem::LockedItem || item._lockTimeout <= 0)
        return 0;
    return qMax<qint64>(0, item._lockTime + item._lockTimeout - now);
}

// The back-off that the item's own failures have reached: a wait for another client's folder lock
// stores its own duration instead, so the ladder is counted from the failures again.
qint64 errorBackoff(const SyncJournalErrorBlacklistRecord &old, const BlacklistBounds &bounds)
{
    if (old._errorCategory != SyncJournalErrorBlacklistRecord::LockHeldElsewhere)
        return old._ignoreDuration;
    qint64 backoff = old._retryCount > 0 ? bounds.min : 0;
    for (int failure = 1; failure < old._retryCount && backoff < bounds.max; ++failure)
        backoff *= BlacklistBounds::growthFactor;
    return qMin(backoff, bounds.max);
}
} // namespace

BlacklistBounds BlacklistBounds::fromEnvironment()
{
    BlacklistBounds bounds;
    bounds.min = qMax(envSeconds("SKARVEL_BLACKLIST_TIME_MIN"), defaultMin);
    const qint64 max = envSeconds("SKARVEL_BLACKLIST_TIME_MAX");
    bounds.max = qMax(max > 0 ? max : defaultMax, bounds.min);
    return bounds;
}

const BlacklistBounds &BlacklistBounds::current()
{
    static const BlacklistBounds bounds = fromEnvironment();
    return bounds;
}

SyncJournalErrorBlacklistRecord createBlacklistEntry(const SyncJournalErrorBlacklistRecord &old,
                                                     const SyncFileItem &item)
{
    const BlacklistBounds &bounds = BlacklistBounds::current();

    SyncJournalErrorBlacklistRecord entry;
    entry._file = item._file;
    entry._errorString = item._errorString;
    entry._renameTarget = item._renameTarget;
    entry._requestId = item._requestId;
    entry._lastTryModtime = item._modtime;
    entry._lastTryEtag = item._etag;
    entry._lastTryTime = ErrorBlacklistClock::nowSecs();
    if (item._waitsForFolderLock) {
        // Another client's lock ends when its work is done: asked again soon and at a steady pace,
        // and not counted as a failure of the item.
        entry._retryCount = old._retryCount;
        entry._errorCategory = SyncJournalErrorBlacklistRecord::LockHeldElsewhere;
        entry._ignoreDuration = old._errorCategory == SyncJournalErrorBlacklistRecord::LockHeldElsewhere
            ? Protocol::e2eLockHeldRetrySecs
            : Protocol::e2eLockHeldFirstRetrySecs;
        return entry;
    }
    entry._retryCount = old._retryCount + 1;
    entry._ignoreDuration = errorBackoff(old, bounds) * BlacklistBounds::growthFactor;

    // Only an item's first failure may be the whole connection's. An item that failed before is
    // tried again only in a run the server answered: if its request gets no answer then, the
    // cause is the item's (a proxy or a size limit that resets it), and it climbs the ladder.
    const bool failedBefore = old._retryCount > 0 && old._errorCategory != SyncJournalErrorBlacklistRecord::RenameRefused;
    const bool connectionFailure = requestWentUnanswered(item);
    if (connectionFailure && failedBefore) {
        qCInfo(lcPropagator) << "the request for" << item._file << "went unanswered again, the server answers others";
    } else if (connectionFailure) {
        entry._ignoreDuration = qMin(entry._ignoreDuration, BlacklistBounds::connectionFailureMax);
        entry._errorCategory = SyncJournalErrorBlacklistRecord::ConnectionFailure;
    } else if (item._httpErrorCode == httpForbidden) {
        qCWarning(lcPropagator) << "Probably firewall error: " << item._httpErrorCode
                                << ", blacklisting up to 1h only";
        entry._ignoreDuration = qMin(entry._ignoreDuration, BlacklistBounds::firewallMax);
    } else if (item._httpErrorCode == httpPayloadTooLarge || item._httpErrorCode == httpUnsupportedMediaType) {
        qCWarning(lcPropagator) << "Fatal Error condition" << item._httpErrorCode << ", maximum blacklist ignore time!";
        entry._ignoreDuration = bounds.max;
    } else if (item._status == SyncFileItem::FileLocked) {
        // A listed lock ends at a known time; the bounds keep a wrong server clock from parking
        // the item for longer than any other failure.
        if (const qint64 lockLeft = listedLockLeft(item, entry._lastTryTime))
            entry._ignoreDuration = lockLeft;
    }
    entry._ignoreDuration = qBound(bounds.min, entry._ignoreDuration, bounds.max);

    // A first soft error is counted, not suppressed; one that comes back for the same item is
    // no passing state of the server and waits like any other error.
    if (item._status == SyncFileItem::SoftError && old._retryCount == 0)
        entry._ignoreDuration = 0;
    if (item._httpErrorCode == httpInsufficientStorage)
        entry._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
    return entry;
}

bool requestWentUnanswered(const SyncFileItem &item)
{
    return !item._requestId.isEmpty() && item._httpErrorCode == 0;
}

namespace {
bool triedAnotherVersion(const SyncJournalErrorBlacklistRecord &old, const SyncFileItem &item)
{
    if (item._direction == SyncFileItem::Up)
        return item._modtime != 0 && old._lastTryModtime != 0 && item._modtime != old._lastTryModtime;
    if (item._direction == SyncFileItem::Down)
        return !item._etag.isEmpty() && !old._lastTryEtag.isEmpty() && item._etag != old._lastTryEtag;
    return false;
}
} // namespace

void blacklistUpdate(SyncJournalDb *journal, SyncFileItem &item)
{
    const SyncJournalErrorBlacklistRecord stored = journal->errorBlacklistEntry(item._file);
    // The back-off of an earlier version says nothing of this one: a real change starts it
    // afresh, also when the watcher's report of the change was missed.
    const SyncJournalErrorBlacklistRecord old =
        stored.isValid() && triedAnotherVersion(stored, item) ? SyncJournalErrorBlacklistRecord() : stored;

    // Only a failure on the way to the server or an answer from it is kept; local errors are
    // not. A dropped or timed-out request gets a short back-off, or nothing would try the item
    // again before the next change. A lock the server holds on the item does not end within
    // seconds either: it waits the same way.
    const bool fatal = item._status == SyncFileItem::FatalError;
    const bool locked = item._status == SyncFileItem::FileLocked;
    const bool itemError = item._status == SyncFileItem::NormalError || item._status == SyncFileItem::SoftError
        || item._status == SyncFileItem::DetailError;
    const bool serverError = (itemError || locked) && item._httpErrorCode != 0;
    const bool networkError = (itemError || fatal) && requestWentUnanswered(item);
    if (!item._mayBeBlacklisted && !serverError && !networkError) {
        if (stored.isValid())
            journal->wipeErrorBlacklistEntry(item._file);
        return;
    }

    const SyncJournalErrorBlacklistRecord entry = createBlacklistEntry(old, item);
    journal->setErrorBlacklistEntry(entry);

    // A fatal network error must still end the run, whatever the item's history. A locked item
    // stays a warning: it is not the user's error.
    if (item._hasErrorBlacklistEntry && entry._ignoreDuration > 0 && !(fatal && networkError) && !locked) {
        item._status = SyncFileItem::BlacklistedError;
        qCInfo(lcPropagator) << "blacklisting " << item._file << " for " << entry._ignoreDuration << ", retry count "
                             << entry._retryCount;
        return;
    }
    if (item._status == SyncFileItem::SoftError && entry._retryCount > 1) {
        qCWarning(lcPropagator) << "escalating soft error on " << item._file << " to normal error, "
                                << item._httpErrorCode;
        item._status = SyncFileItem::NormalError;
    }
}

PropagateItemJob::PropagateItemJob(SkarvelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagatorJob(propagator)
    , _item(item)
    , _parallelism(FullParallelism)
{
    // Encrypted folders change their metadata with every item, so their items go one by one.
    if (_item->isEncrypted() || hasEncryptedAncestor())
        _parallelism = WaitForFinished;
}

PropagateItemJob::~PropagateItemJob()
{
    // While the propagator itself is being destroyed the cast fails and its list is gone.
    if (auto *owner = qobject_cast<SkarvelPropagator *>(parent()))
        owner->_activeJobList.removeAll(this);
}

bool PropagateItemJob::scheduleSelfOrChild()
{
    if (_state != NotYetStarted)
        return false;

    qCInfo(lcPropagator) << "Starting" << _item->_instruction << "propagation of" << _item->destination() << "by"
                         << this;
    _state = Running;
    start();
    return true;
}

void PropagateItemJob::updateBlacklist()
{
    SyncJournalDb *journal = propagator()->_journal;
    if (!journal)
        return;
    switch (_item->_status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::SoftError:
    case SyncFileItem::DetailError:
    case SyncFileItem::FileLocked:
        // A request our own abort cut off says nothing about the item.
        if (propagator()->_abortRequested && requestWentUnanswered(*_item))
            return;
        blacklistUpdate(journal, *_item);
        return;
    case SyncFileItem::Success:
    case SyncFileItem::Restoration:
        if (!_item->_hasErrorBlacklistEntry)
            return;
        journal->wipeErrorBlacklistEntry(_item->_file);
        // A moved item may still have its entry under the old name.
        if (_item->_originalFile != _item->_file)
            journal->wipeErrorBlacklistEntry(_item->_originalFile);
        // Its earlier failures are over: it no longer shows as failed.
        _item->_hasErrorBlacklistEntry = false;
        return;
    default:
        return;
    }
}

bool PropagateItemJob::hasEncryptedAncestor() const
{
    const AccountPtr account = propagator()->account();
    if (!account || !account->capabilities().clientSideEncryptionAvailable())
        return false;
    SyncJournalDb *journal = propagator()->_journal;
    if (!journal)
        return false;

    const int slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return false;
    QStringList parts = _item->_file.left(slash).split(QLatin1Char('/'));
    while (!parts.isEmpty()) {
        const QString path = parts.join(QLatin1Char('/'));
        SyncJournalFileRecord record;
        if (!journal->getFileRecord(path, &record))
            qCWarning(lcPropagator) << "could not get file from local DB" << path;
        else if (record.isValid() && record.isE2eEncrypted())
            return true;
        parts.removeLast();
    }
    return false;
}

void PropagateItemJob::done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    // A second report would finish the job twice in its list.
    if (_state == Finished) {
        SKV_ASSERT(_state != Finished);
        return;
    }
    _state = Finished;
    _item->_status = status;

    if (status == SyncFileItem::FileChanging) {
        propagator()->leaveForNextRun(*_item, errorString);
        Q_EMIT propagator()->itemCompleted(_item, category);
        Q_EMIT finished(_item->_status);
        return;
    }
    if (propagator()->serverStoppedAnswering(*_item))
        _item->_status = SyncFileItem::FatalError;

    if (_item->_isRestoration) {
        if (status == SyncFileItem::Success || status == SyncFileItem::Conflict)
            _item->_status = SyncFileItem::Restoration;
        else
            _item->_errorString += QStringLiteral("; Restoration Failed: %1").arg(errorString);
    } else if (_item->_errorString.isEmpty()) {
        _item->_errorString = errorString;
    }

    if (propagator()->_abortRequested
        && (_item->_status == SyncFileItem::NormalError || _item->_status == SyncFileItem::FatalError)) {
        _item->_status = SyncFileItem::SoftError;
    }

    updateBlacklist();

    // Locked elsewhere is no error of the run, so the folders above would record their new
    // ETags and the next run would not list them again: a folder that waits to be made again
    // would pass for one the server still holds. (A file's local change is found anyway.)
    if (_item->_status == SyncFileItem::FileLocked && _item->isDirectory() && propagator()->_journal)
        propagator()->_journal->schedulePathForRemoteDiscovery(_item->destination());

    if (_item->hasErrorStatus()) {
        qCWarning(lcPropagator) << "Could not complete propagation of" << _item->destination() << "by" << this
                                << "with status" << _item->_status << "and error:" << _item->_errorString;
    } else {
        qCInfo(lcPropagator) << "Completed propagation of" << _item->destination() << "by" << this << "with status"
                             << _item->_status;
    }

    Q_EMIT propagator()->itemCompleted(_item, category);
    Q_EMIT finished(_item->_status);

    if (_item->_status == SyncFileItem::FatalError)
        propagator()->abort();
}

void PropagateItemJob::slotRestoreJobFinished(SyncFileItem::Status status)
{
    QString message;
    if (_restoreJob) {
        message = _restoreJob->_item->_errorString;
        _restoreJob->_item->_errorString.clear();
    }
    if (status == SyncFileItem::Success || status == SyncFileItem::Conflict || status == SyncFileItem::Restoration) {
        done(SyncFileItem::SoftError, message, ErrorCategory::GenericError);
        return;
    }
    done(status, tr("A file or folder was removed from a read only share, but restoring failed: %1").arg(message),
         ErrorCategory::GenericError);
}

void PropagateItemJob::forgetEarlierFailures()
{
    if (!_item->_hasErrorBlacklistEntry || !propagator()->_journal)
        return;
    propagator()->_journal->wipeErrorBlacklistEntry(_item->_file);
    _item->_hasErrorBlacklistEntry = false;
}

QString PropagateItemJob::notOnDiscoveredDiskText(const QString &relativePath)
{
    return tr("%1 is not on the disk it was synced on (unmounted, or the folder moved); it waits until that disk is back")
        .arg(QDir::toNativeSeparators(relativePath));
}

bool PropagateItemJob::waitsForDisk(const QString &relativePath)
{
    if (propagator()->onDiscoveredDisk(relativePath))
        return false;
    // The next run's discovery sees the disk gone and lets the whole folder wait.
    propagator()->_anotherSyncNeeded = true;
    done(SyncFileItem::SoftError, notOnDiscoveredDiskText(relativePath), ErrorCategory::GenericError);
    return true;
}

bool PropagateItemJob::updateMetadataOrReport(const SyncFileItem &item)
{
    if (waitsForDisk(item.destination()))
        return false;
    const auto result = propagator()->updateMetadata(item);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()), ErrorCategory::GenericError);
        return false;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(item._file), ErrorCategory::GenericError);
        return false;
    }
    return true;
}

} // namespace SKV
