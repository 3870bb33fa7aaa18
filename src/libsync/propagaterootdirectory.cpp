// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagaterootdirectory.h"

#include "propagateitemjob.h"
#include "skarvelpropagator.h"

#include <memory>

namespace SKV {

// Runs the top of the job tree by choosing, on each scheduling pass, which of two job lists may
// start something. Control moves by state: scheduleSelfOrChild() offers the ordinary list first
// and reaches the deletion list only once the ordinary one is Finished and no delayed tasks
// remain. Delayed uploads join the ordinary list as a bulk job, so that list can finish, be
// reopened and finish again. The two finished slots carry the outcome along, with _errorStatus
// holding an early soft error until the deletions end.
Q_LOGGING_CATEGORY(lcRootDirectory, "corvane.sync.propagator.root.directory", QtInfoMsg)

PropagateRootDirectory::PropagateRootDirectory(SkarvelPropagator *propagator)
    : PropagateDirectory(propagator, SyncFileItemPtr::create())
    , _dirDeletionJobs(propagator, nullptr)
{
    connect(&_dirDeletionJobs, &PropagatorJob::finished, this, &PropagateRootDirectory::slotDirDeletionJobsFinished);
}

qint64 PropagateRootDirectory::committedDiskSpace() const
{
    return _subJobs.committedDiskSpace() + _dirDeletionJobs.committedDiskSpace();
}

bool PropagateRootDirectory::hasPendingUploads() const
{
    return !propagator()->delayedTasks().empty();
}

void PropagateRootDirectory::abort(PropagatorJob::AbortType abortType)
{
    // Stopped synchronously because the asynchronous wait below counts just the two lists, not
    // this job.
    if (_firstJob)
        _firstJob->abort(Synchronous);

    if (abortType == Asynchronous) {
        struct AbortsFinished
        {
            bool subJobs = false;
            bool dirDeletionJobs = false;
        };
        // The lists may report in either order, so both lambdas share this state and the second to
        // arrive emits abortFinished. The connections are made before the abort calls below, since
        // a list could answer from within its abort().
        auto abortStatus = std::make_shared<AbortsFinished>();
        connect(&_subJobs, &PropagatorJob::abortFinished, this, [this, abortStatus]() {
            abortStatus->subJobs = true;
            if (abortStatus->dirDeletionJobs)
                Q_EMIT abortFinished();
        });
        connect(&_dirDeletionJobs, &PropagatorJob::abortFinished, this, [this, abortStatus]() {
            abortStatus->dirDeletionJobs = true;
            if (abortStatus->subJobs)
                Q_EMIT abortFinished();
        });
    }
    _subJobs.abort(abortType);
    _dirDeletionJobs.abort(abortType);
}

bool PropagateRootDirectory::scheduleSelfOrChild()
{
    qCInfo(lcRootDirectory) << "scheduleSelfOrChild" << _state << "pending uploads"
                            << propagator()->delayedTasks().size() << "subjobs state" << _subJobs._state;

    if (_state == Finished)
        return false;

    // Something started among the ordinary jobs: set-aside uploads must not hold back the ramp-up.
    if (PropagateDirectory::scheduleSelfOrChild())
        return true;

    // Deletions wait for every other job.
    if (_subJobs._state != Finished) {
        // The set-aside uploads need not wait out the time-out of a request the server never answers.
        if (hasPendingUploads() && onlyWaitingJobsLeft()) {
            qCInfo(lcRootDirectory) << "starting the set-aside uploads beside" << _subJobs._runningJobs.size()
                                    << "running jobs";
            // Unlike scheduleDelayedJobs(), this leaves the propagator's delayed-tasks setting
            // alone, as ordinary jobs are still running.
            return startBulkJob();
        }
        return false;
    }

    if (hasPendingUploads())
        return scheduleDelayedJobs();

    return _dirDeletionJobs.scheduleSelfOrChild();
}

bool PropagateRootDirectory::onlyWaitingJobsLeft() const
{
    // Called when nothing could be started: the rest runs or waits for what runs. A job that
    // must run alone keeps the bulk job back.
    return _subJobs._state == Running && _subJobs.nothingLeftToStart() && !_subJobs._runningJobs.isEmpty()
        && _subJobs.parallelism() == FullParallelism;
}

bool PropagateRootDirectory::scheduleDelayedJobs()
{
    qCInfo(lcPropagator) << "PropagateRootDirectory::scheduleDelayedJobs";
    propagator()->setScheduleDelayedTasks(true);
    // The list may already be Finished here; with that state left in place, scheduleSelfOrChild()
    // would go on to the deletions while the bulk job is still uploading.
    _subJobs._state = Running;
    return startBulkJob();
}

bool PropagateRootDirectory::startBulkJob()
{
    SkarvelPropagator *owner = propagator();
    PropagatorJob *bulkJob = owner->createBulkUploadJob(owner->delayedTasks());
    // Cleared only after the bulk job has received the tasks. Emptying the list makes
    // hasPendingUploads() false, so the next pass does not create a second job for the same
    // uploads.
    owner->clearDelayedTasks();
    _subJobs.appendJob(bulkJob);
    return _subJobs.scheduleSelfOrChild();
}

void PropagateRootDirectory::slotSubJobsFinished(SyncFileItem::Status status)
{
    qCInfo(lcRootDirectory) << status << "slotSubJobsFinished" << _state << "pending uploads"
                            << propagator()->delayedTasks().size() << "subjobs state" << _subJobs._state;

    if (hasPendingUploads()) {
        scheduleDelayedJobs();
        return;
    }

    switch (status) {
    case SyncFileItem::Success:
    case SyncFileItem::Restoration:
    case SyncFileItem::BlacklistedError:
    case SyncFileItem::FileNameClash:
    case SyncFileItem::Conflict:
        if (_errorStatus == SyncFileItem::NoStatus
            && (status == SyncFileItem::FileNameClash || status == SyncFileItem::BlacklistedError)) {
            _errorStatus = status;
        }
        // Nothing is emitted yet: the new pass finds the ordinary list done and moves on to the
        // deletions, whose slot ends the run.
        propagator()->scheduleNextJob();
        return;
    default:
        break;
    }

    // Removing folders after a failure could remove what the failed job should have kept.
    stopWithStatus(status, "PropagateRootDirectory::slotSubJobsFinished");
}

void PropagateRootDirectory::slotDirDeletionJobsFinished(SyncFileItem::Status status)
{
    // A remembered error replaces only a success. After a FileNameClash, deletions ending in
    // Success report FileNameClash, while deletions ending in NormalError report NormalError.
    if (_errorStatus != SyncFileItem::NoStatus && status == SyncFileItem::Success) {
        qCInfo(lcRootDirectory) << "PropagateRootDirectory::slotDirDeletionJobsFinished" << "reporting previous error"
                                << _errorStatus;
        status = _errorStatus;
    }
    // Set before the signal, so a receiver that asks for more work gets false from
    // scheduleSelfOrChild().
    _state = Finished;
    qCInfo(lcRootDirectory) << "emit finished" << status;
    Q_EMIT finished(status);
}

} // namespace SKV
