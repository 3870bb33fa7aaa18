// SPDX-License-Identifier: GPL-2.0-or-later
// Item job that creates a local folder the server has, moving a file in its way aside or
// deleting it on a type change. Created and owned by the propagator's job tree.
#pragma once

#include "propagateitemjob.h"

namespace SKV {

class PropagateLocalMkdir : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

    // First removes a file that is in the way.
    void setDeleteExistingFile(bool enabled) { _deleteExistingFile = enabled; }

public Q_SLOTS:
    void start() override;

private:
    void startLocalMkdir();

    bool _deleteExistingFile = false;
};

} // namespace SKV
