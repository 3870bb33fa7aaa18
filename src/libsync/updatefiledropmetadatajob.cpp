// SPDX-License-Identifier: GPL-2.0-or-later
#include "updatefiledropmetadatajob.h"

#include "skarvelpropagator.h"

namespace SKV {

UpdateFileDropMetadataJob::UpdateFileDropMetadataJob(SkarvelPropagator *propagator, const QString &path)
    : PropagatorJob(propagator)
    , _path(path)
{
}

bool UpdateFileDropMetadataJob::scheduleSelfOrChild()
{
    if (_state != NotYetStarted)
        return false;
    qCWarning(lcPropagator) << "Metadata of the file-drop folder" << _path << "cannot be updated yet";
    _state = Finished;
    Q_EMIT finished(SyncFileItem::NormalError);
    return true;
}

} // namespace SKV
