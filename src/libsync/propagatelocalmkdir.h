// SPDX-License-Identifier: GPL-2.0-or-later
// Stand-in: creates a folder on the local disk.
// Fails its item until the real job lands.
#pragma once

#include "itemjobstandin.h"

namespace SKV {

class PropagateLocalMkdir : public ItemJobStandIn
{
    Q_OBJECT

public:
    using ItemJobStandIn::ItemJobStandIn;

    // First removes a file that is in the way.
    void setDeleteExistingFile(bool enabled) { _deleteExistingFile = enabled; }

private:
    bool _deleteExistingFile = false;
};

} // namespace SKV
