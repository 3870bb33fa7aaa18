// SPDX-License-Identifier: GPL-2.0-or-later
// Stand-in: moves a file or folder on the server.
// Fails its item until the real job lands.
#pragma once

#include "itemjobstandin.h"

namespace SKV {

class PropagateRemoteMove : public ItemJobStandIn
{
    Q_OBJECT

public:
    using ItemJobStandIn::ItemJobStandIn;

    // Nothing may start below a folder while it moves.
    JobParallelism parallelism() const override { return _item->isDirectory() ? WaitForFinished : FullParallelism; }
};

} // namespace SKV
