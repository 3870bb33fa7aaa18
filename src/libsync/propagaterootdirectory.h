// SPDX-License-Identifier: GPL-2.0-or-later
// The top of a run's job tree: all ordinary jobs, then the set-aside small uploads in a bulk
// job, then folder removals and type changes. When the ordinary jobs left only wait for the
// server, the uploads set aside so far go at once. The propagator owns the root of its run.
#pragma once

#include "propagatedirectory.h"

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcRootDirectory)

class PropagateRootDirectory : public PropagateDirectory
{
    Q_OBJECT

public:
    explicit PropagateRootDirectory(SkarvelPropagator *propagator);

    JobParallelism parallelism() const override { return WaitForFinished; }
    qint64 committedDiskSpace() const override;

    // Creates the bulk job for the set-aside uploads and starts it in the ordinary list.
    bool scheduleDelayedJobs();

    PropagatorCompositeJob _dirDeletionJobs;
    // The first FileNameClash or BlacklistedError of the ordinary jobs, reported at the end.
    SyncFileItem::Status _errorStatus = SyncFileItem::NoStatus;

public Q_SLOTS:
    void appendDirDeletionJob(SKV::PropagatorJob *job) { _dirDeletionJobs.appendJob(job); }
    void abort(SKV::PropagatorJob::AbortType abortType) override;
    bool scheduleSelfOrChild() override;
    void slotSubJobsFinished(SKV::SyncFileItem::Status status) override;
    void slotDirDeletionJobsFinished(SKV::SyncFileItem::Status status);

private:
    bool hasPendingUploads() const;
    // Nothing more can start before a running job ends, and none of the running ones must run
    // alone: the uploads set aside so far may go. Later ones go in a later bulk job.
    bool onlyWaitingJobsLeft() const;
    // Hands the set-aside uploads to a new bulk job at the end of the ordinary list and starts it.
    bool startBulkJob();
};

} // namespace SKV
