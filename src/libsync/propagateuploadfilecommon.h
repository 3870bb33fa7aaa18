// SPDX-License-Identifier: GPL-2.0-or-later
// Stand-in: the common part of the two upload jobs.
// Fails its item until the real job lands.
#pragma once

#include "itemjobstandin.h"

namespace SKV {

class PropagateUploadFileCommon : public ItemJobStandIn
{
    Q_OBJECT

public:
    using ItemJobStandIn::ItemJobStandIn;

    bool isLikelyFinishedQuickly() override;
    // First removes a folder that is in the way on the server.
    void setDeleteExisting(bool enabled) { _deleteExisting = enabled; }

private:
    bool _deleteExisting = false;
};

} // namespace SKV
