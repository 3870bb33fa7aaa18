// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagatorstandin.h"

#include <QTimer>

namespace SKV {

namespace {
    // Completes a run's items without transferring anything. The start method takes the items,
    // lets an installed script work on them and, unless the script set _hold, posts completeAll to
    // the event loop; abort posts it too. The script is one static shared by all instances, so it
    // stays in force for later runs until setScript replaces it.
    PropagatorStandIn::Script &currentScript()
    {
        static PropagatorStandIn::Script script;
        return script;
    }
}

void PropagatorStandIn::setScript(Script script)
{
    currentScript() = std::move(script);
}

PropagatorStandIn::PropagatorStandIn(AccountPtr account, const QString &localDir, const QString &remoteFolder,
                                     SyncJournalDb *journal, QSet<QString> &bulkUploadBlockList)
    : _journal(journal)
    , _bulkUploadBlockList(bulkUploadBlockList)
    , _account(std::move(account))
    , _localDir(localDir)
    , _remoteFolder(remoteFolder)
{
}

void PropagatorStandIn::start(SyncFileItemVector &&items)
{
    _items = std::move(items);
    if (currentScript())
        currentScript()(*this);
    if (_hold)
        return;
    QTimer::singleShot(0, this, [this] { completeAll(true); });
}

void PropagatorStandIn::abort()
{
    _abortRequested = true;
    QTimer::singleShot(0, this, [this] { completeAll(false); });
}

void PropagatorStandIn::completeAll(bool success)
{
    // Both start() and abort() may have posted a call. The first one reports, already as a failure
    // if the abort was requested by then, and the second ends here.
    if (_finishedEmitted)
        return;
    for (const auto &item : qAsConst(_items)) {
        if (item->_status == SyncFileItem::NoStatus)
            item->_status = _abortRequested ? SyncFileItem::SoftError : SyncFileItem::Success;
        Q_EMIT itemCompleted(item, ErrorCategory::NoError);
    }
    _finishedEmitted = true;
    Q_EMIT finished(success && !_abortRequested);
}

} // namespace SKV
