// SPDX-License-Identifier: GPL-2.0-or-later
#include "itemjobstandin.h"

namespace SKV {

// Reports a normal error as soon as it is started, attempting nothing.
void ItemJobStandIn::start()
{
    done(SyncFileItem::NormalError, tr("This kind of change cannot be carried out yet"));
}

} // namespace SKV
