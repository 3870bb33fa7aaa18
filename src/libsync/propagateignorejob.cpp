// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagateignorejob.h"

#include "asserts.h"

namespace SKV {

void PropagateIgnoreJob::start()
{
    SyncFileItem::Status status = _item->_status;
    if (status == SyncFileItem::NoStatus) {
        if (_item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_ERROR) {
            status = SyncFileItem::NormalError;
        } else {
            status = SyncFileItem::FileIgnored;
            SKV_ASSERT(_item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_IGNORE);
        }
    }
    // GAP: a FileNameClash item is reported under the base path of its case-clash record once
    // the journal keeps case-clash records.
    done(status, _item->_errorString, ErrorCategory::NoError);
}

} // namespace SKV
