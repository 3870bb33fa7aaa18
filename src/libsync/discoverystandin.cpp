// SPDX-License-Identifier: GPL-2.0-or-later
#include "discoverystandin.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace SKV {

namespace {
    DiscoveryPhase::Script &currentScript()
    {
        static DiscoveryPhase::Script script;
        return script;
    }
}

void DiscoveryPhase::setScript(Script script)
{
    currentScript() = std::move(script);
}

void DiscoveryPhase::setSelectiveSyncBlackList(const QStringList &list)
{
    _selectiveSyncBlackList = list;
    std::sort(_selectiveSyncBlackList.begin(), _selectiveSyncBlackList.end());
}

void DiscoveryPhase::setSelectiveSyncWhiteList(const QStringList &list)
{
    _selectiveSyncWhiteList = list;
    std::sort(_selectiveSyncWhiteList.begin(), _selectiveSyncWhiteList.end());
}

void DiscoveryPhase::startJob(ProcessDirectoryJob *job)
{
    connect(job, &ProcessDirectoryJob::finished, this, [this, job] {
        if (job->_dirItem)
            Q_EMIT itemDiscovered(job->_dirItem);
        job->deleteLater();
        if (!_failed)
            Q_EMIT finished();
    });
    connect(this, &DiscoveryPhase::fatalError, this, [this] { _failed = true; });
    job->start();
}

void DiscoveryPhase::runScript(ProcessDirectoryJob &job)
{
    if (currentScript())
        currentScript()(*this, job);
}

ProcessDirectoryJob::ProcessDirectoryJob(DiscoveryPhase *phase, PinState basePinState, qint64 lastSyncTimestamp,
                                         QObject *parent)
    : QObject(parent)
    , _discoveryData(phase)
    , _pinState(basePinState)
    , _lastSyncTimestamp(lastSyncTimestamp)
{
}

ProcessDirectoryJob::ProcessDirectoryJob(DiscoveryPhase *phase, PinState basePinState, const PathTuple &path,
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

void ProcessDirectoryJob::start()
{
    // Listings answer asynchronously; so does the script.
    QTimer::singleShot(0, this, [this] {
        QPointer<ProcessDirectoryJob> self = this;
        _discoveryData->runScript(*this);
        if (self)
            Q_EMIT finished();
    });
}

} // namespace SKV
