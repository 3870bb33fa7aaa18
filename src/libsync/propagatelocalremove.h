// SPDX-License-Identifier: GPL-2.0-or-later
// Item job that deletes a local file or folder the server no longer has, and drops its
// journal records. Created and owned by the propagator's job tree.
#pragma once

#include "propagateitemjob.h"

namespace SKV {

class KnownLocalRemover;

class PropagateLocalRemove : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

public Q_SLOTS:
    void start() override;

private:
    // Drops the records of what went; false when the journal refused.
    bool forgetRemoved(const KnownLocalRemover &remover);

    bool _moveToTrash = false;
};

} // namespace SKV
