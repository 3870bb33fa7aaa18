// SPDX-License-Identifier: GPL-2.0-or-later
// Base of every node of a sync run's job tree. Jobs are child objects of the run's propagator,
// which owns them; the composite that started a job deletes it (deferred) once it reported.
#pragma once

#include "syncfileitem.h"

#include <QNetworkReply>
#include <QObject>

namespace SKV {

class PropagatorCompositeJob;
class SkarvelPropagator;

class PropagatorJob : public QObject
{
    Q_OBJECT

public:
    enum AbortType {
        Synchronous = 0,
        Asynchronous = 1,
    };
    Q_ENUM(AbortType)

    enum JobState {
        NotYetStarted = 0,
        Running = 1,
        Finished = 2,
    };
    Q_ENUM(JobState)

    enum JobParallelism {
        // Other jobs may run beside this one.
        FullParallelism = 0,
        // Nothing further starts in the enclosing lists until this job is done.
        WaitForFinished = 1,
    };
    Q_ENUM(JobParallelism)

    explicit PropagatorJob(SkarvelPropagator *propagator);
    // For jobs embedded in another job: no object parent, the embedding job owns them.
    PropagatorJob(SkarvelPropagator *propagator, QObject *parent);

    virtual JobParallelism parallelism() const { return FullParallelism; }
    virtual bool isLikelyFinishedQuickly() { return false; }
    // Local disk bytes that running downloads below this job will still write.
    virtual qint64 committedDiskSpace() const { return 0; }

    SkarvelPropagator *propagator() const { return _propagator; }

    static ErrorCategory errorCategoryFromNetworkError(QNetworkReply::NetworkError error);

    JobState _state = NotYetStarted;
    // The list that holds this job; item jobs queue follow-up work there.
    PropagatorCompositeJob *_associatedComposite = nullptr;

public Q_SLOTS:
    // An asynchronous abort ends with exactly one abortFinished; a synchronous one emits none.
    virtual void abort(SKV::PropagatorJob::AbortType abortType);
    // Starts this job or one job below it; true when something was started.
    virtual bool scheduleSelfOrChild() = 0;

Q_SIGNALS:
    void finished(SKV::SyncFileItem::Status status);
    void abortFinished(SKV::SyncFileItem::Status status = SyncFileItem::NormalError);

private:
    SkarvelPropagator *const _propagator;
};

} // namespace SKV
