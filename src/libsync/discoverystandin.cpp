// SPDX-License-Identifier: GPL-2.0-or-later
#include "discoverystandin.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace SKV {

namespace {
    // Runs a scripted discovery: one process-wide script, held in currentScript(), is called with
    // the phase and its root job in place of a walk over server and disk. startJob() connects the
    // job and starts it, the job calls back into runScript() from the event loop, and its finished
    // signal makes the phase emit the job's directory item and then its own finished. A fatalError
    // sets _failed, which holds that last signal back.
    DiscoveryPhaseStandIn::Script &currentScript()
    {
        static DiscoveryPhaseStandIn::Script script;
        return script;
    }
}

void DiscoveryPhaseStandIn::setScript(Script script)
{
    currentScript() = std::move(script);
}

void DiscoveryPhaseStandIn::setSelectiveSyncBlackList(const QStringList &list)
{
    _selectiveSyncBlackList = list;
    std::sort(_selectiveSyncBlackList.begin(), _selectiveSyncBlackList.end());
}

void DiscoveryPhaseStandIn::setSelectiveSyncWhiteList(const QStringList &list)
{
    _selectiveSyncWhiteList = list;
    std::sort(_selectiveSyncWhiteList.begin(), _selectiveSyncWhiteList.end());
}

void DiscoveryPhaseStandIn::startJob(ProcessDirectoryJobStandIn *job)
{
    // The phase takes over the deletion of the job. It uses deleteLater() because this runs inside
    // the job's own signal, while the job is still on the call stack.
    connect(job, &ProcessDirectoryJobStandIn::finished, this, [this, job] {
        if (job->_dirItem)
            Q_EMIT itemDiscovered(job->_dirItem);
        job->deleteLater();
        if (!_failed)
            Q_EMIT finished();
    });
    // Connected before the job starts, so that a fatalError from the script sets _failed before
    // the job finishes. Nothing resets the flag: a phase serves one run.
    connect(this, &DiscoveryPhaseStandIn::fatalError, this, [this] { _failed = true; });
    job->start();
}

void DiscoveryPhaseStandIn::runScript(ProcessDirectoryJobStandIn &job)
{
    // With no script set, the run discovers nothing and still finishes.
    if (currentScript())
        currentScript()(*this, job);
}

ProcessDirectoryJobStandIn::ProcessDirectoryJobStandIn(DiscoveryPhaseStandIn *phase, PinState basePinState, qint64 lastSyncTimestamp,
                                         QObject *parent)
    : QObject(parent)
    , _discoveryData(phase)
    , _pinState(basePinState)
    , _lastSyncTimestamp(lastSyncTimestamp)
{
}

ProcessDirectoryJobStandIn::ProcessDirectoryJobStandIn(DiscoveryPhaseStandIn *phase, PinState basePinState, const PathTuple &path,
                                         const SyncFileItemPtr &dirItem, QueryMode queryLocal,
                                         qint64 lastSyncTimestamp, QObject *parent)
    : QObject(parent)
    , _discoveryData(phase)
    , _dirItem(dirItem)
    , _currentFolder(path)
    , _queryLocal(queryLocal)
    , _pinState(basePinState)
    , _lastSyncTimestamp(lastSyncTimestamp)
{
}

void ProcessDirectoryJobStandIn::start()
{
    // Listings answer asynchronously; so does the script.
    QTimer::singleShot(0, this, [this] {
        // The script may cause the job to be deleted. The guard lives on the stack and turns null
        // then, so no signal is emitted from a destroyed object.
        QPointer<ProcessDirectoryJobStandIn> self = this;
        _discoveryData->runScript(*this);
        if (self)
            Q_EMIT finished();
    });
}

} // namespace SKV
