// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagatedownloadfile.h"

#include "skarvelpropagator.h"

namespace SKV {

bool PropagateDownloadFile::isLikelyFinishedQuickly()
{
    return _item->_size < propagator()->smallFileSize();
}

} // namespace SKV
