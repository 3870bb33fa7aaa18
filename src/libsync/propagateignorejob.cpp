// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagateignorejob.h"

#include "asserts.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"

namespace SKV {

// Reports the item in a single done() call, keeping a status it already has and otherwise deriving
// one from its instruction.
void PropagateIgnoreJob::start()
{
    SyncFileItem::Status status = _item->_status;
    if (status == SyncFileItem::NoStatus) {
        // NormalError makes done() update the item's blacklist entry; FileIgnored leaves the
        // blacklist alone.
        if (_item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_ERROR) {
            status = SyncFileItem::NormalError;
        } else {
            status = SyncFileItem::FileIgnored;
            SKV_ASSERT(_item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_IGNORE);
        }
    }
    // A case-clash copy is reported under the name it clashed with.
    if (status == SyncFileItem::FileNameClash) {
        const ConflictRecord record = propagator()->_journal->caseConflictRecordByPath(_item->_file);
        // Without a valid record the item keeps its own path. The change has to come before
        // done(), which hands the item to itemCompleted.
        if (record.isValid())
            _item->_file = QString::fromUtf8(record.initialBasePath);
    }
    done(status, _item->_errorString, ErrorCategory::NoError);
}

} // namespace SKV
