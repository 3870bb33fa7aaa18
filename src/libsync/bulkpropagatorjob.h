// SPDX-License-Identifier: GPL-2.0-or-later
// Stand-in: sends the small uploads that were set aside for one bulk request. Until the bulk
// request lands it runs them as single uploads, one job per item, in order.
#pragma once

#include "propagatorcompositejob.h"

#include <deque>

namespace SKV {

class BulkPropagatorJob : public PropagatorCompositeJob
{
    Q_OBJECT

public:
    BulkPropagatorJob(SkarvelPropagator *propagator, const std::deque<SyncFileItemPtr> &items);
};

} // namespace SKV
