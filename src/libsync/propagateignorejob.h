// SPDX-License-Identifier: GPL-2.0-or-later
// Item job for items that are not carried out (ignored or failed in discovery): it only reports
// them, so that they reach the engine's results with their status.
#pragma once

#include "propagateitemjob.h"

namespace SKV {

class PropagateIgnoreJob : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

public Q_SLOTS:
    void start() override;
};

} // namespace SKV
