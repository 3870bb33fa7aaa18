// SPDX-License-Identifier: GPL-2.0-or-later
// Stand-in: rewrites the encrypted metadata of a file-drop folder. Reports failure until the
// real job lands, so the folder's record is not written and the next run tries again.
#pragma once

#include "propagatorjob.h"

namespace SKV {

class UpdateFileDropMetadataJob : public PropagatorJob
{
    Q_OBJECT

public:
    UpdateFileDropMetadataJob(SkarvelPropagator *propagator, const QString &path);

    JobParallelism parallelism() const override { return WaitForFinished; }

public Q_SLOTS:
    bool scheduleSelfOrChild() override;

private:
    QString _path;
};

} // namespace SKV
