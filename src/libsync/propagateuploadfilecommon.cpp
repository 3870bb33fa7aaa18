// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagateuploadfilecommon.h"

#include "skarvelpropagator.h"

namespace SKV {

bool PropagateUploadFileCommon::isLikelyFinishedQuickly()
{
    return _item->_size < propagator()->smallFileSize();
}

} // namespace SKV
