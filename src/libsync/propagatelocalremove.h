// SPDX-License-Identifier: GPL-2.0-or-later
// Item job that deletes a local file or folder the server no longer has, and drops its
// journal records. Created and owned by the propagator's job tree.
#pragma once

#include "propagateitemjob.h"

namespace SKV {

class PropagateLocalRemove : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

    // Deletes the item's folder plus relativePath with all its content; on a partial failure
    // drops the records of what went and collects the error texts.
    bool removeRecursively(const QString &relativePath);

public Q_SLOTS:
    void start() override;

private:
    QString _error;
    bool _moveToTrash = false;
};

} // namespace SKV
