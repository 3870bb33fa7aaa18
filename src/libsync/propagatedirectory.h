// SPDX-License-Identifier: GPL-2.0-or-later
// The job of one folder in the job tree: the folder's own job runs first, then its contents,
// and the folder's journal record is written last. It holds its first job and its content list.
#pragma once

#include "propagatorcompositejob.h"

#include <QLoggingCategory>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcDirectory)

class PropagateItemJob;

class PropagateDirectory : public PropagatorJob
{
    Q_OBJECT

public:
    PropagateDirectory(SkarvelPropagator *propagator, const SyncFileItemPtr &item);

    void appendJob(PropagatorJob *job) { _subJobs.appendJob(job); }
    void appendTask(const SyncFileItemPtr &item) { _subJobs.appendTask(item); }
    // Counts one more item removed along with the folder.
    void increaseAffectedCount();

    JobParallelism parallelism() const override;
    qint64 committedDiskSpace() const override { return _subJobs.committedDiskSpace(); }

    SyncFileItemPtr _item;
    // The folder's own create, move or remove job; null once it finished or when there is none.
    // Like every job a child of the propagator, which deletes it when it never ran.
    PropagateItemJob *_firstJob = nullptr;
    PropagatorCompositeJob _subJobs;

public Q_SLOTS:
    void abort(SKV::PropagatorJob::AbortType abortType) override;
    bool scheduleSelfOrChild() override;
    virtual void slotSubJobsFinished(SKV::SyncFileItem::Status status);
    void slotFirstJobFinished(SKV::SyncFileItem::Status status);

protected:
    // Aborts what runs below and reports the status, unless already finished.
    void stopWithStatus(SyncFileItem::Status status, const char *context);

private:
    // Points the record of an encrypted folder made anew on the server at its new name.
    void recordEncryptedPlace();
    void recordUnfinishedEncryptedFolder();
    // Writes the folder's record once all of its contents succeeded; returns the status to report.
    SyncFileItem::Status finishFolderRecord(SyncFileItem::Status status);
};

} // namespace SKV
