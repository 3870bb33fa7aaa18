// SPDX-License-Identifier: GPL-2.0-or-later
// Stand-in: removes a file or folder on the server.
// Fails its item until the real job lands.
#pragma once

#include "itemjobstandin.h"

namespace SKV {

class PropagateRemoteDelete : public ItemJobStandIn
{
    Q_OBJECT

public:
    using ItemJobStandIn::ItemJobStandIn;

    bool isLikelyFinishedQuickly() override { return !_item->isDirectory(); }
};

} // namespace SKV
