// SPDX-License-Identifier: GPL-2.0-or-later
// Common base of the item jobs that are not built yet: each fails its item with a clear error,
// so that nothing is recorded as synced that was not carried out. Each stand-in goes when its
// real job lands.
#pragma once

#include "propagateitemjob.h"

namespace SKV {

class ItemJobStandIn : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

public Q_SLOTS:
    void start() override;
};

} // namespace SKV
