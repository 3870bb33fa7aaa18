// SPDX-License-Identifier: GPL-2.0-or-later
// The leaf of the job tree: the job that carries out one sync item. Every kind of item job
// derives from it and ends in done(), which reports the item exactly once.
#pragma once

#include "propagatorjob.h"

namespace SKV {

class PropagateItemJob : public PropagatorJob
{
    Q_OBJECT

public:
    PropagateItemJob(SkarvelPropagator *propagator, const SyncFileItemPtr &item);
    // Takes every entry of this job off the propagator's active list.
    ~PropagateItemJob() override;

    JobParallelism parallelism() const override { return _parallelism; }
    bool scheduleSelfOrChild() override;

    // Whether a folder above the item is end-to-end encrypted, as the journal knows it.
    bool hasEncryptedAncestor() const;

    SyncFileItemPtr _item;

public Q_SLOTS:
    virtual void done(SKV::SyncFileItem::Status status, const QString &errorString = QString(),
                      SKV::ErrorCategory category = ErrorCategory::NoError);
    virtual void start() = 0;

private:
    JobParallelism _parallelism;
};

} // namespace SKV
