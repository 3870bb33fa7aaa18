// SPDX-License-Identifier: GPL-2.0-or-later
#include "syncresult.h"

#include "progressdispatcher.h"

#include <QCoreApplication>

namespace SKV {

namespace {

    // Condenses the completed items of a run into counters, flags, error texts and the first item
    // of each kind, and turns the overall state into fixed text. processCompletedItem sets the
    // flags and counts locks first, then sorts out errors and conflicts, and passes what remains
    // of the downloads to countLocalChange. The first item of a kind is kept and later ones only
    // raise its counter.
    void remember(SyncFileItemPtr &first, const SyncFileItemPtr &item)
    {
        if (!first)
            first = item;
    }

    bool isStructureChange(FsWalkEnums::SyncInstructions instruction)
    {
        return instruction == FsWalkEnums::FSWALK_INSTRUCTION_NEW || instruction == FsWalkEnums::FSWALK_INSTRUCTION_TYPE_CHANGE
            || instruction == FsWalkEnums::FSWALK_INSTRUCTION_REMOVE || instruction == FsWalkEnums::FSWALK_INSTRUCTION_RENAME;
    }

} // namespace

void SyncResult::setStatus(Status status)
{
    // The time is stamped on each call, even when the status stays the same.
    _status = status;
    _syncTime = QDateTime::currentDateTimeUtc();
}

QString SyncResult::statusString() const
{
    // Fixed texts: they end up in logs and are compared by support staff.
    switch (_status) {
    case Undefined:
        return QStringLiteral("Undefined");
    case NotYetStarted:
        return QStringLiteral("Not yet started");
    case SyncPrepare:
        return QStringLiteral("Preparing to sync");
    case SyncRunning:
        return QStringLiteral("Sync running");
    case SyncAbortRequested:
        return QStringLiteral("Sync request cancelled");
    case Success:
    case Problem:
        // A file on back-off is not synced: the run went through, the file did not.
        if (_numItemsAwaitingRetry > 0)
            return QStringLiteral("Some files not synced yet, waiting for their retry");
        return _status == Success ? QStringLiteral("Success") : QStringLiteral("Success, some files were ignored.");
    case Error:
        return QStringLiteral("Error");
    case SetupError:
        return QStringLiteral("Setup error");
    case Paused:
        return QStringLiteral("Sync paused");
    }
    // Reached only by a value outside the enum; without a default case, compilers can warn when a
    // new status lacks its text.
    return QString();
}

void SyncResult::addItemAwaitingRetry(const QDateTime &retryTime)
{
    ++_numItemsAwaitingRetry;
    // Keeps the earliest time: retries at 10:05, 10:02 and 10:09 leave 10:02 and a count of 3.
    if (!_nextRetryTime.isValid() || retryTime < _nextRetryTime)
        _nextRetryTime = retryTime;
}

void SyncResult::processCompletedItem(const SyncFileItemPtr &item)
{
    if (Progress::isWarningKind(item->_status))
        _foundFilesNotSynced = true;

    // Done before the error return below, so a folder change that failed sets the flag too.
    if (item->isDirectory() && isStructureChange(item->_instruction))
        _folderStructureWasChanged = true;

    if (item->_status == SyncFileItem::FileLocked) {
        ++_numLockedItems;
        remember(_firstItemLocked, item);
    }

    switch (item->_status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
        // Both values are filled in by one arg call, so a "%2" inside a file name is not taken for
        // a placeholder.
        _errors.append(QCoreApplication::translate("SyncResult", "%1: %2").arg(item->_file, item->_errorString));
        ++_numErrorItems;
        remember(_firstItemError, item);
        return;
    case SyncFileItem::Conflict:
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
    case SyncFileItem::FileNameClash:
        // The conflict instruction marks a conflict met in this run; a conflict or name problem
        // with another instruction counts as an old one.
        if (item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_CONFLICT) {
            ++_numNewConflictItems;
            remember(_firstNewConflictItem, item);
        } else {
            ++_numOldConflictItems;
        }
        return;
    default:
        break;
    }

    // hasErrorStatus is also true for a mere error text, so such an item is not counted as a
    // change. Uploads are left out because these counters cover changes to the local side.
    if (!item->hasErrorStatus() && item->_status != SyncFileItem::FileIgnored && item->_direction == SyncFileItem::Down) {
        countLocalChange(item);
        return;
    }
    if (item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_IGNORE)
        _foundFilesNotSynced = true;
}

void SyncResult::countLocalChange(const SyncFileItemPtr &item)
{
    switch (item->_instruction) {
    case FsWalkEnums::FSWALK_INSTRUCTION_NEW:
    // A type change counts as a new item, since something of another kind takes the old one's
    // place.
    case FsWalkEnums::FSWALK_INSTRUCTION_TYPE_CHANGE:
        ++_numNewItems;
        remember(_firstItemNew, item);
        break;
    case FsWalkEnums::FSWALK_INSTRUCTION_REMOVE:
        ++_numRemovedItems;
        remember(_firstItemDeleted, item);
        break;
    case FsWalkEnums::FSWALK_INSTRUCTION_SYNC:
        ++_numUpdatedItems;
        remember(_firstItemUpdated, item);
        break;
    case FsWalkEnums::FSWALK_INSTRUCTION_RENAME:
        ++_numRenamedItems;
        remember(_firstItemRenamed, item);
        break;
    default:
        break;
    }
}

QString SyncResult::encryptedFoldersAwaitingMnemonicText() const
{
    QStringList names;
    // Each path is copied, so trimming leaves the stored list alone: "a/b//" appears as "a/b" in
    // quotes. An empty list gives an empty text.
    for (QString path : _encryptedFoldersAwaitingMnemonic) {
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        names.append(QLatin1Char('"') + path + QLatin1Char('"'));
    }
    return names.join(QStringLiteral(", "));
}

} // namespace SKV
