// SPDX-License-Identifier: GPL-2.0-or-later
// Item job that renames a local file or folder the way the server did, and moves its
// journal records (all of them below a folder). Created and owned by the propagator's job tree.
#pragma once

#include "propagateitemjob.h"

namespace SKV {

class SyncJournalFileRecord;

class PropagateLocalRename : public PropagateItemJob
{
    Q_OBJECT

public:
    PropagateLocalRename(SkarvelPropagator *propagator, const SyncFileItemPtr &item);

    // Nothing may start below a folder while it moves.
    JobParallelism parallelism() const override { return _item->isDirectory() ? WaitForFinished : FullParallelism; }

    // Removes one journal record; on failure finishes the job itself and returns false.
    bool deleteOldDbRecord(const QString &fileName);

public Q_SLOTS:
    void start() override;

private:
    bool moveRecordBelowFolder(const SyncJournalFileRecord &record);
    bool moveFolderRecords();
};

} // namespace SKV
