// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagatorstandin.h"

#include <QTimer>

namespace SKV {

namespace {
    SkarvelPropagator::Script &currentScript()
    {
        static SkarvelPropagator::Script script;
        return script;
    }
}

void SkarvelPropagator::setScript(Script script)
{
    currentScript() = std::move(script);
}

SkarvelPropagator::SkarvelPropagator(AccountPtr account, const QString &localDir, const QString &remoteFolder,
                                     SyncJournalDb *journal, QSet<QString> &bulkUploadBlockList)
    : _journal(journal)
    , _bulkUploadBlockList(bulkUploadBlockList)
    , _account(std::move(account))
    , _localDir(localDir)
    , _remoteFolder(remoteFolder)
{
}

void SkarvelPropagator::start(SyncFileItemVector &&items)
{
    _items = std::move(items);
    if (currentScript())
        currentScript()(*this);
    if (_hold)
        return;
    QTimer::singleShot(0, this, [this] { completeAll(true); });
}

void SkarvelPropagator::abort()
{
    _abortRequested = true;
    QTimer::singleShot(0, this, [this] { completeAll(false); });
}

void SkarvelPropagator::completeAll(bool success)
{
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
