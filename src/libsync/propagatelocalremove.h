// SPDX-License-Identifier: GPL-2.0-or-later
// Stand-in: removes a file or folder from the local disk.
// Fails its item until the real job lands.
#pragma once

#include "itemjobstandin.h"

namespace SKV {

class PropagateLocalRemove : public ItemJobStandIn
{
    Q_OBJECT

public:
    using ItemJobStandIn::ItemJobStandIn;

};

} // namespace SKV
