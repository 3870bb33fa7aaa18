// SPDX-License-Identifier: GPL-2.0-or-later
// Stand-in: creates a folder on the server.
// Fails its item until the real job lands.
#pragma once

#include "itemjobstandin.h"

namespace SKV {

class PropagateRemoteMkdir : public ItemJobStandIn
{
    Q_OBJECT

public:
    using ItemJobStandIn::ItemJobStandIn;

    bool isLikelyFinishedQuickly() override { return true; }
    // First removes a file that is in the way on the server.
    void setDeleteExisting(bool enabled) { _deleteExisting = enabled; }

private:
    bool _deleteExisting = false;
};

} // namespace SKV
