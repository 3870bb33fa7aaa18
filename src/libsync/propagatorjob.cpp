// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagatorjob.h"

#include "skarvelpropagator.h"

namespace SKV {

PropagatorJob::PropagatorJob(SkarvelPropagator *propagator)
    : PropagatorJob(propagator, propagator)
{
}

PropagatorJob::PropagatorJob(SkarvelPropagator *propagator, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
{
}

void PropagatorJob::abort(PropagatorJob::AbortType abortType)
{
    if (abortType == Asynchronous)
        Q_EMIT abortFinished();
}

} // namespace SKV
