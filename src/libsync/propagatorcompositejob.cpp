// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagatorcompositejob.h"

#include "asserts.h"
#include "propagatedirectory.h"
#include "propagateitemjob.h"
#include "skarvelpropagator.h"

namespace SKV {



// Runs a list of jobs by moving them from a waiting list to a running list, at most one start per
// scheduling call. A call to scheduleSelfOrChild is offered first to the running jobs, and only
// when they start nothing is the next waiting job taken, or one made from a waiting task. A
// sub-job's finished signal leads to slotSubJobFinished, which removes it and then either
// finalizes the list or asks the propagator for another round.
PropagatorCompositeJob::PropagatorCompositeJob(SkarvelPropagator *propagator)
    : PropagatorJob(propagator)
{
}

PropagatorCompositeJob::PropagatorCompositeJob(SkarvelPropagator *propagator, QObject *parent)
    : PropagatorJob(propagator, parent)
{
}

void PropagatorCompositeJob::appendJob(PropagatorJob *job)
{
    job->_associatedComposite = this;
    _jobsToDo.append(job);
}

PropagatorJob::JobParallelism PropagatorCompositeJob::parallelism() const
{
    // The first running job that is not FullParallelism decides for the whole list, so a
    // restriction deep in the tree reaches the enclosing lists. Waiting jobs do not count.
    for (const PropagatorJob *job : _runningJobs) {
        const JobParallelism jobParallelism = job->parallelism();
        if (jobParallelism != FullParallelism)
            return jobParallelism;
    }
    return FullParallelism;
}

qint64 PropagatorCompositeJob::committedDiskSpace() const
{
    qint64 needed = 0;
    for (const PropagatorJob *job : _runningJobs)
        needed += job->committedDiskSpace();
    return needed;
}

void PropagatorCompositeJob::abort(PropagatorJob::AbortType abortType)
{
    // With nothing running, no sub-job can report back, so an asynchronous abort has to be
    // answered here.
    if (_runningJobs.isEmpty()) {
        if (abortType == Asynchronous)
            Q_EMIT abortFinished();
        return;
    }

    // Set before the first abort() call, because a job may emit abortFinished from inside it. With
    // three running jobs the count goes 3, 2, 1, 0 and only the last report is passed on.
    _abortsCount = _runningJobs.size();
    // A job may finish while being aborted and leave the list.
    const QVector<PropagatorJob *> running = _runningJobs;
    for (PropagatorJob *job : running) {
        if (abortType == Asynchronous)
            connect(job, &PropagatorJob::abortFinished, this, &PropagatorCompositeJob::slotSubJobAbortFinished);
        job->abort(abortType);
    }
}

bool PropagatorCompositeJob::scheduleSelfOrChild()
{
    if (_state == Finished)
        return false;
    if (_state == NotYetStarted)
        _state = Running;

    // Running jobs may start more work below them, in order, unless one of them must run alone.
    for (int i = 0; i < _runningJobs.size(); ++i) {
        PropagatorJob *runningJob = _runningJobs.at(i);
        SKV_ASSERT(runningJob->_state == Running);
        if (possiblyRunNextJob(runningJob))
            return true;
        if (runningJob->parallelism() == WaitForFinished)
            return false;
    }

    // Tasks are turned into jobs only when no finished-up job is waiting. An item that yields no
    // job is dropped and the next one is tried.
    while (_jobsToDo.isEmpty() && !_tasksToDo.isEmpty()) {
        const SyncFileItemPtr nextTask = _tasksToDo.takeFirst();
        if (PropagatorJob *job = propagator()->createJob(nextTask)) {
            appendJob(job);
            break;
        }
        qCWarning(lcDirectory) << "Useless task found for file" << nextTask->destination() << "instruction"
                               << nextTask->_instruction;
    }

    if (!_jobsToDo.isEmpty()) {
        PropagatorJob *nextJob = _jobsToDo.takeFirst();
        // Listed as running before it is started: if it finishes inside that call,
        // slotSubJobFinished must already find it here.
        _runningJobs.append(nextJob);
        return possiblyRunNextJob(nextJob);
    }

    // Never finalize here: the parents may be iterating their running lists.
    if (isIdle())
        QMetaObject::invokeMethod(this, &PropagatorCompositeJob::finalize, Qt::QueuedConnection);
    return false;
}

bool PropagatorCompositeJob::possiblyRunNextJob(PropagatorJob *next)
{
    // Connected only before its start. A second connection would run slotSubJobFinished twice for
    // one report, and the second removal would fail its assertion.
    if (next->_state == NotYetStarted)
        connect(next, &PropagatorJob::finished, this, &PropagatorCompositeJob::slotSubJobFinished);
    return next->scheduleSelfOrChild();
}

void PropagatorCompositeJob::slotSubJobFinished(SyncFileItem::Status status)
{
    auto *subJob = static_cast<PropagatorJob *>(sender());
    SKV_ASSERT(subJob);
    // Deferred, since the sub-job is still emitting the signal that led here.
    subJob->deleteLater();
    const bool removed = _runningJobs.removeOne(subJob);
    SKV_ASSERT(removed);

    switch (status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::SoftError:
    case SyncFileItem::DetailError:
    case SyncFileItem::BlacklistedError:
        _hasError = status;
        break;
    default:
        break;
    }

    if (isIdle())
        finalize();
    else
        propagator()->scheduleNextJob();
}

void PropagatorCompositeJob::finalize()
{
    // May have been posted more than once.
    if (_state == Finished)
        return;
    // Set before the signal, so a finalize call still in the queue returns without reporting
    // again.
    _state = Finished;
    Q_EMIT finished(_hasError == SyncFileItem::NoStatus ? SyncFileItem::Success : _hasError);
}

void PropagatorCompositeJob::slotSubJobAbortFinished()
{
    if (--_abortsCount == 0)
        Q_EMIT abortFinished();
}

} // namespace SKV
