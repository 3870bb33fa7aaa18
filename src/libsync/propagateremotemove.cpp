// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagateremotemove.h"

#include "account.h"
#include "asserts.h"
#include "discoveryphase.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "movejob.h"
#include "movetargetcheck.h"
#include "protocolconstants.h"
#include "refusedrenamenotes.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"
#include "unconfirmedmoves.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace SKV {

using namespace FsWalkEnums;

Q_LOGGING_CATEGORY(lcPropagateRemoteMove, "corvane.sync.propagator.remotemove", QtInfoMsg)

namespace {

constexpr int httpBadRequest = 400;
constexpr int httpNotFound = 404;
constexpr int httpRequestTimeout = 408;
constexpr int httpConflict = 409;
constexpr int httpLocked = 423;
constexpr int httpTooManyRequests = 429;
constexpr int httpInternalServerError = 500;

// Only a refusal means the server will keep the old name. After a time-out, a dropped
// connection, a lock (which ends) or a server error the move may still go through on a later try.
bool serverRefusedMove(int httpCode)
{
    return httpCode >= httpBadRequest && httpCode < httpInternalServerError && httpCode != httpRequestTimeout
        && httpCode != httpTooManyRequests && httpCode != httpLocked;
}

QString parentPath(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

} // namespace

PropagateRemoteMove::PropagateRemoteMove(SkarvelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateRemoteMove::start()
{
    if (propagator()->_abortRequested)
        return;

    const QString origin = adjustRenamedPath(propagator()->_renamedDirectories, _item->_file);
    qCInfo(lcPropagateRemoteMove) << origin << _item->_renameTarget;

    if (origin == _item->_renameTarget) {
        // A parent folder was moved already; the server has the item at its new place.
        if (!_item->_encryptedFileName.isEmpty() && !rebuildEncryptedFileName()) {
            done(SyncFileItem::NormalError, QString(), ErrorCategory::GenericError);
            return;
        }
        finalize();
        return;
    }

    QString source = propagator()->fullRemotePath(origin);
    _remoteTarget = propagator()->fullRemotePath(_item->_renameTarget);
    if (!prepareSuffixPaths(&source, &_remoteTarget))
        return;
    const QString destination =
        QDir::cleanPath(propagator()->account()->davUrl().path(QUrl::FullyDecoded) + _remoteTarget);

    qCDebug(lcPropagateRemoteMove) << source << destination;
    // A MOVE whose entry is not on the disk could be done by the server unknown to the next run.
    if (!rememberUnconfirmed()) {
        done(SyncFileItem::FatalError, tr("Error writing metadata to the database"), ErrorCategory::GenericError);
        return;
    }
    _job = new MoveJob(propagator()->account(), source, destination, this);
    connect(_job.data(), &MoveJob::finishedSignal, this, &PropagateRemoteMove::slotMoveJobFinished);
    if (_item->isDirectory())
        _job->setServerMayTakeLong();
    propagator()->_activeJobList.append(this);
    _job->start();
}

QString PropagateRemoteMove::recordPath() const
{
    const QString moved = propagator()->adjustRenamedPath(_item->_originalFile);
    if (moved == _item->_originalFile)
        return moved;
    SyncJournalFileRecord record;
    if (propagator()->_journal->getFileRecord(moved, &record) && record.isValid())
        return moved;
    return _item->_originalFile;
}

MoveTargetCheck::Moved PropagateRemoteMove::movedItem() const
{
    SyncJournalFileRecord record;
    propagator()->_journal->getFileRecord(recordPath(), &record);
    return { record._fileId, record._etag };
}

bool PropagateRemoteMove::rememberUnconfirmed()
{
    const MoveTargetCheck::Moved moved = movedItem();
    _unconfirmedPath = recordPath();
    return UnconfirmedMoves::add(propagator()->_journal,
                                 { _unconfirmedPath, _item->_renameTarget, _remoteTarget, moved.fileId, moved.etag,
                                   _item->isDirectory() });
}

void PropagateRemoteMove::forgetUnconfirmed()
{
    if (_unconfirmedPath.isEmpty())
        return;
    UnconfirmedMoves::remove(propagator()->_journal, std::exchange(_unconfirmedPath, QString()));
}

bool PropagateRemoteMove::rebuildEncryptedFileName()
{
    const QString parent = parentPath(_item->_file);
    SyncJournalFileRecord parentRecord;
    if (!propagator()->_journal->getFileRecord(parent, &parentRecord))
        return false;
    const QString remoteParent = parentRecord._e2eMangledName.isEmpty() ? parent : parentRecord.e2eMangledName();
    const int slash = _item->_encryptedFileName.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0)
        _item->_encryptedFileName = remoteParent + QLatin1Char('/') + _item->_encryptedFileName.mid(slash + 1);
    return true;
}

bool PropagateRemoteMove::prepareSuffixPaths(QString *source, QString *destination)
{
    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    if (_item->_type == ItemTypeVirtualFileDownload || _item->_type == ItemTypeVirtualFileDehydration)
        SKV_ASSERT(false && "a rename never carries a hydration request");
    if (!vfs || vfs->mode() != Vfs::WithSuffix || _item->isDirectory())
        return true;

    const QString suffix = vfs->fileSuffix();
    const bool sourceHadSuffix = source->endsWith(suffix);
    const bool destinationHadSuffix = destination->endsWith(suffix);
    if (sourceHadSuffix)
        source->chop(suffix.size());
    if (destinationHadSuffix)
        destination->chop(suffix.size());

    const QString expected = _item->_renameTarget;
    QString alternative = expected;
    if (_item->_type == ItemTypeFile) {
        SKV_ASSERT(!sourceHadSuffix && !destinationHadSuffix);
        alternative = expected + suffix;
    } else if (_item->_type == ItemTypeVirtualFile) {
        SKV_ASSERT(sourceHadSuffix && destinationHadSuffix);
        if (alternative.endsWith(suffix))
            alternative.chop(suffix.size());
    }

    const QString expectedPath = propagator()->fullLocalPath(expected);
    const QString alternativePath = propagator()->fullLocalPath(alternative);
    if (FileSystem::fileExists(expectedPath) || !FileSystem::fileExists(alternativePath))
        return true;

    QString error;
    if (!FileSystem::uncheckedRenameReplace(alternativePath, expectedPath, &error)) {
        done(SyncFileItem::NormalError, tr("Could not rename %1 to %2, error: %3").arg(alternative, expected, error),
             ErrorCategory::GenericError);
        return false;
    }
    qCInfo(lcPropagateRemoteMove) << "Suffix vfs required local rename of" << alternative << "to" << expected;
    return true;
}

void PropagateRemoteMove::abort(PropagatorJob::AbortType abortType)
{
    if (_job && _job->reply())
        _job->reply()->abort();
    if (_check) {
        // Whether the move was done stays open: the local name stays for the next run to find out.
        delete _check.data();
        propagator()->_activeJobList.removeOne(this);
        done(SyncFileItem::SoftError, tr("Operation canceled"), ErrorCategory::GenericError);
    }
    if (abortType == Asynchronous)
        Q_EMIT abortFinished();
}

void PropagateRemoteMove::slotMoveJobFinished()
{
    propagator()->_activeJobList.removeOne(this);
    SKV_ASSERT(_job);
    if (!_job)
        return;

    QNetworkReply *reply = _job->reply();
    _item->_httpErrorCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_responseTimeStamp = _job->responseTimestamp();
    _item->_requestId = _job->requestId();

    if (reply->error() != QNetworkReply::NoError) {
        const MoveFailure failure{reply->error(), _job->errorString(),
                                  reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()};
        if (_item->_httpErrorCode == httpNotFound)
            checkMovedTarget(failure);
        else
            moveFailed(failure);
        return;
    }

    if (_item->_httpErrorCode != Protocol::httpCreated) {
        done(SyncFileItem::NormalError,
             tr("Wrong HTTP code returned by server. Expected 201, but received \"%1 %2\".")
                 .arg(_item->_httpErrorCode)
                 .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
             ErrorCategory::GenericError);
        return;
    }
    finalize();
}

void PropagateRemoteMove::checkMovedTarget(const MoveFailure &failure)
{
    // The source is gone. A MOVE sent again after its reply was lost meets the move already done.
    auto check = new MoveTargetCheck(propagator()->account(), _remoteTarget, movedItem(), this);
    _check = check;
    connect(check, &MoveTargetCheck::holdsMove, this, [this] {
        checkAnswered();
        qCInfo(lcPropagateRemoteMove) << "The move of" << _item->_originalFile << "was done by an earlier request";
        _item->_httpErrorCode = Protocol::httpCreated;
        finalize();
    });
    connect(check, &MoveTargetCheck::holdsOther, this, [this, failure] {
        checkAnswered();
        // The target is taken, so the old name comes back; the server lost that one too, so the
        // item goes up again under it instead of being removed by the next run.
        if (!forgetOldRecord())
            return;
        const QString text = _item->isDirectory()
            ? tr("\"%1\" is no longer on the server under its old name, and another item took \"%2\" there; the "
                 "folder has its old name again and is uploaded as a new item.")
            : tr("\"%1\" is no longer on the server under its old name, and another item took \"%2\" there; the "
                 "file has its old name again and is uploaded as a new item.");
        undoRename(failure, text.arg(_item->_originalFile, _item->_renameTarget));
    });
    connect(check, &MoveTargetCheck::targetMissing, this, [this] {
        checkAnswered();
        keepAsNewItem();
    });
    connect(check, &MoveTargetCheck::checkFailed, this,
            [this](QNetworkReply::NetworkError error, int httpCode, const QString &errorString) {
                checkAnswered();
                const SyncFileItem::Status status = classifyError(error, httpCode);
                keepLocalName(status, tr("Could not find out whether \"%1\" was moved to \"%2\": %3")
                                          .arg(_item->_originalFile, _item->_renameTarget, errorString));
            });
    propagator()->_activeJobList.append(this);
    check->start();
}

void PropagateRemoteMove::checkAnswered()
{
    _check = nullptr;
    propagator()->_activeJobList.removeOne(this);
}

bool PropagateRemoteMove::forgetOldRecord()
{
    // Without a record of the old path the next run uploads the user's item as new instead of
    // applying the server's removal to it.
    SyncJournalDb *journal = propagator()->_journal;
    const QString path = recordPath();
    forgetUnconfirmed();
    if (!journal->deleteFileRecord(path, _item->isDirectory())) {
        done(SyncFileItem::FatalError, tr("Could not delete file record %1 from local DB").arg(path),
             ErrorCategory::GenericError);
        return false;
    }
    journal->commit(QStringLiteral("Remote Rename"));
    propagator()->_anotherSyncNeeded = true;
    return true;
}

void PropagateRemoteMove::keepAsNewItem()
{
    // Another client removed the source just before the MOVE came: the server lost the item and
    // only the user's copy under the new name is left.
    if (!forgetOldRecord())
        return;
    qCWarning(lcPropagateRemoteMove) << _item->_originalFile << "is gone on the server;" << _item->_renameTarget
                                     << "goes up as a new item";
    // Removed there or renamed by another client: either way the old name is gone.
    done(SyncFileItem::SoftError,
         tr("\"%1\" is no longer on the server under its old name; \"%2\" is uploaded as a new item.")
             .arg(_item->_originalFile, _item->_renameTarget),
         ErrorCategory::GenericError);
}

void PropagateRemoteMove::keepLocalName(SyncFileItem::Status status, const QString &errorString)
{
    // The journal keeps the old record, so the next run sees the same rename and tries again
    // once the item's back-off ends.
    qCWarning(lcPropagateRemoteMove) << "Could not MOVE file" << _item->_originalFile << " to" << _item->_renameTarget
                                     << " with error:" << errorString << ", keeping the local name for a retry";
    done(status, errorString, ErrorCategory::GenericError);
}

void PropagateRemoteMove::moveFailed(const MoveFailure &failure)
{
    if (!serverRefusedMove(_item->_httpErrorCode)) {
        keepLocalName(classifyError(failure.error, _item->_httpErrorCode), failure.errorString);
        return;
    }
    forgetUnconfirmed();
    undoRename(failure, refusalText(failure));
}

QString PropagateRemoteMove::refusalText(const MoveFailure &failure) const
{
    const bool folder = _item->isDirectory();
    // A MOVE into a folder the server does not have (any more) is answered 409.
    const QString targetParent = parentPath(_item->_renameTarget);
    if (_item->_httpErrorCode == httpConflict && !targetParent.isEmpty()) {
        const QString text = folder
            ? tr("\"%1\" could not be renamed to \"%2\": there is no folder \"%3\" on the server; the folder has "
                 "its old name again.")
            : tr("\"%1\" could not be renamed to \"%2\": there is no folder \"%3\" on the server; the file has its "
                 "old name again.");
        return text.arg(_item->_originalFile, _item->_renameTarget, targetParent);
    }
    const QString reason = QStringLiteral("%1 %2").arg(_item->_httpErrorCode).arg(failure.reasonPhrase).trimmed();
    const QString text = folder
        ? tr("The server refused to rename \"%1\" to \"%2\" (%3); the folder has its old name again.")
        : tr("The server refused to rename \"%1\" to \"%2\" (%3); the file has its old name again.");
    return text.arg(_item->_originalFile, _item->_renameTarget, reason);
}

void PropagateRemoteMove::undoRename(const MoveFailure &failure, const QString &text)
{
    const SyncFileItem::Status status = classifyError(failure.error, _item->_httpErrorCode);
    // The server keeps the old name, so the local side goes back to it too.
    const bool restored = FileSystem::rename(propagator()->fullLocalPath(_item->_renameTarget),
                                             propagator()->fullLocalPath(_item->_originalFile));
    qCWarning(lcPropagateRemoteMove) << "Could not MOVE file" << _item->_originalFile << " to" << _item->_renameTarget
                                     << " with error:" << failure.errorString
                                     << (restored ? " and successfully restored it." : " and failed to restore it !");
    if (!restored) {
        done(status, failure.errorString, ErrorCategory::GenericError);
        return;
    }
    done(status, text, ErrorCategory::GenericError);
    // The next runs find nothing to do for the item; the note keeps the reason in sight.
    RefusedRenameNotes::keep(propagator()->_journal, *_item);
}

void PropagateRemoteMove::finalize()
{
    SyncJournalDb *journal = propagator()->_journal;
    const QString oldPath = recordPath();
    SyncJournalFileRecord oldRecord;
    if (!journal->getFileRecord(oldPath, &oldRecord)) {
        qCWarning(lcPropagateRemoteMove) << "could not get file from local DB" << oldPath;
        done(SyncFileItem::NormalError, tr("could not get file %1 from local DB").arg(oldPath),
             ErrorCategory::GenericError);
        return;
    }
    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    // Only a wish set on the item itself moves with it; one it inherited stays with the old
    // folder, and so does an unspecified state (no wish, only "leave it as it is here"), so the
    // new folder's state applies.
    Optional<PinState> pinState = vfs ? journal->internalPinStates().rawForPath(_item->_originalFile.toUtf8())
                                      : Optional<PinState>();
    if (pinState && *pinState == PinState::Unspecified)
        pinState = PinState::Inherited;

    if (!journal->deleteFileRecord(oldPath)) {
        qCWarning(lcPropagateRemoteMove) << "could not delete file from local DB" << oldPath;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(oldPath),
             ErrorCategory::GenericError);
        return;
    }
    if (vfs && !vfs->setPinState(_item->_originalFile, PinState::Inherited))
        qCWarning(lcPropagateRemoteMove) << "Could not set pin state of" << _item->_originalFile << "to inherited";

    SyncFileItem newItem(*_item);
    if (oldRecord.isValid()) {
        newItem._checksumHeader = oldRecord._checksumHeader;
        if (newItem._size != oldRecord._fileSize) {
            qCWarning(lcPropagateRemoteMove) << "File sizes differ on server vs sync journal: " << newItem._size
                                             << oldRecord._fileSize;
            newItem._size = oldRecord._fileSize;
        }
    }

    // The record follows the server even when the user renamed or removed the item again while
    // the MOVE was on its way: the next run then sees that change against the name the server has.
    const QString targetPath = propagator()->fullLocalPath(_item->_renameTarget);
    if (FileSystem::fileExists(targetPath)) {
        if (!updateMetadataOrReport(newItem))
            return;
        if (pinState && *pinState != PinState::Inherited && !vfs->setPinState(_item->_renameTarget, *pinState)) {
            done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::GenericError);
            return;
        }
        // A placeholder moved into a folder kept on the disk is downloaded by the next run.
        const auto targetPin = vfs && newItem._type == ItemTypeVirtualFile ? vfs->pinState(_item->_renameTarget)
                                                                          : Optional<PinState>();
        if (targetPin && *targetPin == PinState::AlwaysLocal)
            propagator()->_anotherSyncNeeded = true;
    } else {
        qCInfo(lcPropagateRemoteMove) << _item->_renameTarget << "changed again locally during its move";
        const auto written = journal->setFileRecord(newItem.toSyncJournalFileRecordWithInode(targetPath));
        if (!written) {
            done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(written.error()),
                 ErrorCategory::GenericError);
            return;
        }
    }
    if (_item->isDirectory()) {
        // Everything below moved with the folder, also what this run does not get done: a
        // child whose own item fails keeps the record that tells the next run what changed.
        if (!moveRecordsBelow(journal, oldPath, _item->_renameTarget)) {
            done(SyncFileItem::FatalError, tr("Error writing metadata to the database"), ErrorCategory::GenericError);
            return;
        }
        propagator()->_renamedDirectories.insert(_item->_file, _item->_renameTarget);
        if (!adjustSelectiveSync(journal, _item->_file, _item->_renameTarget)) {
            done(SyncFileItem::FatalError, tr("Error writing metadata to the database"), ErrorCategory::GenericError);
            return;
        }
    }

    // The entry goes in the same commit as the new records: if that commit fails, the next run
    // still finds the move done and the journal follows it before anything else is decided.
    forgetUnconfirmed();
    if (!journal->commit(QStringLiteral("Remote Rename"))) {
        done(SyncFileItem::FatalError, tr("Error writing metadata to the database"), ErrorCategory::GenericError);
        return;
    }
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

bool PropagateRemoteMove::moveRecordsBelow(SyncJournalDb *journal, const QString &oldPath, const QString &newPath)
{
    if (oldPath == newPath)
        return true;
    // Collected first: rewriting records while the query walks them would disturb the walk.
    QVector<SyncJournalFileRecord> below;
    if (!journal->getFilesBelowPath(oldPath.toUtf8(), [&below](const SyncJournalFileRecord &record) { below.append(record); }))
        return false;
    const QByteArray oldPrefix = oldPath.toUtf8() + '/';
    const QByteArray newPrefix = newPath.toUtf8() + '/';
    for (SyncJournalFileRecord record : qAsConst(below)) {
        if (!record._path.startsWith(oldPrefix))
            continue;
        if (!journal->deleteFileRecord(QString::fromUtf8(record._path)))
            return false;
        record._path.replace(0, oldPrefix.size(), newPrefix);
        if (record._e2eMangledName.startsWith(oldPrefix))
            record._e2eMangledName.replace(0, oldPrefix.size(), newPrefix);
        if (!journal->setFileRecord(record))
            return false;
    }
    return true;
}

bool PropagateRemoteMove::adjustSelectiveSync(SyncJournalDb *journal, const QString &oldPath, const QString &newPath)
{
    bool ok = false;
    QStringList list = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, &ok);
    if (!ok)
        return false;
    SKV_ASSERT(!oldPath.endsWith(QLatin1Char('/')));
    SKV_ASSERT(!newPath.endsWith(QLatin1Char('/')));

    const QString oldPrefix = oldPath + QLatin1Char('/');
    bool changed = false;
    for (QString &entry : list) {
        if (!entry.startsWith(oldPrefix))
            continue;
        entry.replace(0, oldPrefix.size(), newPath + QLatin1Char('/'));
        changed = true;
    }
    if (changed)
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, list);
    return true;
}

} // namespace SKV
