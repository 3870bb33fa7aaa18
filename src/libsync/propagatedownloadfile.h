// SPDX-License-Identifier: GPL-2.0-or-later
// Stand-in: downloads a file.
// Fails its item until the real job lands.
#pragma once

#include "itemjobstandin.h"

namespace SKV {

class PropagateDownloadFile : public ItemJobStandIn
{
    Q_OBJECT

public:
    using ItemJobStandIn::ItemJobStandIn;

    bool isLikelyFinishedQuickly() override;
    // First removes a folder that is in the way.
    void setDeleteExistingFolder(bool enabled) { _deleteExistingFolder = enabled; }

private:
    bool _deleteExistingFolder = false;
};

} // namespace SKV
