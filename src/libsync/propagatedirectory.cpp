// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagatedirectory.h"

#include "filesystem.h"
#include "propagateitemjob.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"

#include <QFileInfo>

namespace SKV {

Q_LOGGING_CATEGORY(lcDirectory, "corvane.sync.propagator.directory", QtInfoMsg)

PropagateDirectory::PropagateDirectory(SkarvelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagatorJob(propagator)
    , _item(item)
    , _firstJob(propagator->createJob(item))
    , _subJobs(propagator, nullptr)
{
    if (_firstJob) {
        connect(_firstJob, &PropagatorJob::finished, this, &PropagateDirectory::slotFirstJobFinished);
        _firstJob->_associatedComposite = &_subJobs;
    }
    connect(&_subJobs, &PropagatorJob::finished, this, &PropagateDirectory::slotSubJobsFinished);
}

void PropagateDirectory::increaseAffectedCount()
{
    if (_firstJob)
        ++_firstJob->_item->_affectedItemCount;
}

PropagatorJob::JobParallelism PropagateDirectory::parallelism() const
{
    if (_firstJob && _firstJob->parallelism() != FullParallelism)
        return WaitForFinished;
    if (_subJobs.parallelism() != FullParallelism)
        return WaitForFinished;
    return FullParallelism;
}

void PropagateDirectory::abort(PropagatorJob::AbortType abortType)
{
    // The folder's own job never holds up an abort.
    if (_firstJob)
        _firstJob->abort(Synchronous);
    if (abortType == Asynchronous)
        connect(&_subJobs, &PropagatorJob::abortFinished, this, &PropagatorJob::abortFinished);
    _subJobs.abort(abortType);
}

bool PropagateDirectory::scheduleSelfOrChild()
{
    if (_state == Finished)
        return false;
    if (_state == NotYetStarted) {
        _state = Running;
        recordEncryptedPlace();
    }

    if (_firstJob && _firstJob->_state == NotYetStarted)
        return _firstJob->scheduleSelfOrChild();
    // Nothing inside the folder starts before the folder's own job is done.
    if (_firstJob && _firstJob->_state == Running)
        return false;
    return _subJobs.scheduleSelfOrChild();
}

// A folder that another device removed and made anew has a new encrypted name. What goes up or
// is removed below it this run is sent to where the record says, so the record names the new
// place before its contents start; the rest of the record waits until they all succeeded.
void PropagateDirectory::recordEncryptedPlace()
{
    if (_item->isEmpty() || _item->_instruction != FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA || !_item->isDirectory()
        || !_item->isEncrypted())
        return;
    SyncJournalDb *journal = propagator()->_journal;
    SyncJournalFileRecord record;
    if (!journal->getFileRecord(_item->_file, &record))
        return;
    if (!record.isValid()) {
        recordUnfinishedEncryptedFolder();
        return;
    }
    if (!record.isDirectory() || _item->_encryptedFileName.isEmpty())
        return;
    const QByteArray place = _item->_encryptedFileName.toUtf8();
    if (record._e2eMangledName.isEmpty() || record._e2eMangledName == place)
        return;
    qCInfo(lcDirectory) << "Encrypted folder" << _item->_file << "is now" << place << "on the server, was" << record._e2eMangledName;
    record._e2eMangledName = place;
    if (const auto result = journal->setFileRecord(record); !result)
        qCWarning(lcDirectory) << "Could not record the new place of" << _item->_file << result.error();
}

// A folder found on both sides without a record (one whose making was cut after the server had
// it): what goes up into it asks its record whether and where it is encrypted, so the record is
// there first, unfinished, until its whole content went through.
void PropagateDirectory::recordUnfinishedEncryptedFolder()
{
    if (!QFileInfo(propagator()->fullLocalPath(_item->_file)).isDir())
        return;
    qCInfo(lcDirectory) << "Recording the encrypted folder" << _item->_file << "before its content";
    SyncFileItem unfinished = *_item;
    unfinished._etag = QByteArrayLiteral("_invalid_");
    if (const auto result = propagator()->updateMetadata(unfinished); !result)
        qCWarning(lcDirectory) << "Could not record the encrypted folder" << _item->_file << result.error();
}

void PropagateDirectory::slotFirstJobFinished(SyncFileItem::Status status)
{
    _firstJob->deleteLater();
    _firstJob = nullptr;

    if (status == SyncFileItem::Success || status == SyncFileItem::Restoration || status == SyncFileItem::Conflict) {
        propagator()->scheduleNextJob();
        return;
    }

    // The folder could not be made: its contents are dropped.
    stopWithStatus(status, "PropagateDirectory::slotFirstJobFinished");
}

void PropagateDirectory::stopWithStatus(SyncFileItem::Status status, const char *context)
{
    if (_state == Finished)
        return;
    abort(Synchronous);
    _state = Finished;
    qCInfo(lcPropagator) << context << "emit finished" << status;
    Q_EMIT finished(status);
}

void PropagateDirectory::slotSubJobsFinished(SyncFileItem::Status status)
{
    if (!_item->isEmpty() && status == SyncFileItem::Success)
        status = finishFolderRecord(status);
    if (_state == Finished)
        return;
    _state = Finished;
    qCInfo(lcPropagator) << "PropagateDirectory::slotSubJobsFinished" << "emit finished" << status;
    Q_EMIT finished(status);
}

SyncFileItem::Status PropagateDirectory::finishFolderRecord(SyncFileItem::Status status)
{
    SkarvelPropagator *owner = propagator();
    const auto instruction = _item->_instruction;

    if (instruction == FsWalkEnums::FSWALK_INSTRUCTION_RENAME && _item->_originalFile != _item->_renameTarget) {
        if (!owner->_journal->deleteFileRecord(_item->_originalFile, true)) {
            qCWarning(lcDirectory) << "could not delete file from local DB" << _item->_originalFile;
            _item->_status = SyncFileItem::FatalError;
            _item->_errorString = tr("could not delete file %1 from local DB").arg(_item->_originalFile);
            return SyncFileItem::FatalError;
        }
    }

    if (instruction == FsWalkEnums::FSWALK_INSTRUCTION_NEW && _item->_direction == SyncFileItem::Down) {
        // A time the server did not give is reported, but the folder keeps the time it has.
        if (_item->_modtime <= 0) {
            status = _item->_status = SyncFileItem::NormalError;
            _item->_errorString = tr("Error updating metadata due to invalid modification time");
            qCWarning(lcDirectory) << "Error writing to the database for file" << _item->_file;
        } else {
            FileSystem::setModTime(owner->fullLocalPath(_item->destination()), _item->_modtime);
        }
    }

    if (instruction == FsWalkEnums::FSWALK_INSTRUCTION_RENAME || instruction == FsWalkEnums::FSWALK_INSTRUCTION_NEW
        || instruction == FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA) {
        const auto result = owner->updateMetadata(*_item);
        if (!result) {
            status = _item->_status = SyncFileItem::FatalError;
            _item->_errorString = tr("Error updating metadata: %1").arg(result.error());
            qCWarning(lcDirectory) << "Error writing to the database for file" << _item->_file << "with"
                                   << result.error();
        } else if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
            _item->_status = SyncFileItem::SoftError;
            _item->_errorString = tr("File is currently in use");
        }
    }
    return status;
}

} // namespace SKV
