// SPDX-License-Identifier: GPL-2.0-or-later
#include "bulkpropagatorjob.h"

namespace SKV {

BulkPropagatorJob::BulkPropagatorJob(SkarvelPropagator *propagator, const std::deque<SyncFileItemPtr> &items)
    : PropagatorCompositeJob(propagator)
{
    // The propagator makes single upload jobs once the bulk job exists.
    for (const SyncFileItemPtr &item : items)
        appendTask(item);
}

} // namespace SKV
