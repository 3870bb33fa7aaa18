// SPDX-License-Identifier: GPL-2.0-or-later
// An ordered list of jobs and of items whose jobs are made only when they are about to run.
// It does not own its jobs (the propagator does); it deletes each one (deferred) once it reported.
#pragma once

#include "propagatorjob.h"

#include <QVector>

namespace SKV {

class PropagatorCompositeJob : public PropagatorJob
{
    Q_OBJECT

public:
    explicit PropagatorCompositeJob(SkarvelPropagator *propagator);
    PropagatorCompositeJob(SkarvelPropagator *propagator, QObject *parent);

    void appendJob(PropagatorJob *job);
    void appendTask(const SyncFileItemPtr &item) { _tasksToDo.append(item); }

    JobParallelism parallelism() const override;
    // No job or task of this list waits for its start; running ones may still start more.
    bool nothingLeftToStart() const { return _jobsToDo.isEmpty() && _tasksToDo.isEmpty(); }
    qint64 committedDiskSpace() const override;

    QVector<PropagatorJob *> _jobsToDo;
    SyncFileItemVector _tasksToDo;
    QVector<PropagatorJob *> _runningJobs;
    // The last error status a sub-job reported; NoStatus while none failed.
    SyncFileItem::Status _hasError = SyncFileItem::NoStatus;
    qint64 _abortsCount = 0;

public Q_SLOTS:
    void abort(SKV::PropagatorJob::AbortType abortType) override;
    bool scheduleSelfOrChild() override;
    bool possiblyRunNextJob(SKV::PropagatorJob *next);
    void slotSubJobFinished(SKV::SyncFileItem::Status status);
    void finalize();
    void slotSubJobAbortFinished();

private:
    bool isIdle() const { return nothingLeftToStart() && _runningJobs.isEmpty(); }
};

} // namespace SKV
