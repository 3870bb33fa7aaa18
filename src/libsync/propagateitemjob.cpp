// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagateitemjob.h"

#include "account.h"
#include "asserts.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"

namespace SKV {

PropagateItemJob::PropagateItemJob(SkarvelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagatorJob(propagator)
    , _item(item)
    , _parallelism(FullParallelism)
{
    // Encrypted folders change their metadata with every item, so their items go one by one.
    if (_item->isEncrypted() || hasEncryptedAncestor())
        _parallelism = WaitForFinished;
}

PropagateItemJob::~PropagateItemJob()
{
    // While the propagator itself is being destroyed the cast fails and its list is gone.
    if (auto *owner = qobject_cast<SkarvelPropagator *>(parent()))
        owner->_activeJobList.removeAll(this);
}

bool PropagateItemJob::scheduleSelfOrChild()
{
    if (_state != NotYetStarted)
        return false;

    qCInfo(lcPropagator) << "Starting" << _item->_instruction << "propagation of" << _item->destination() << "by"
                         << this;
    _state = Running;
    start();
    return true;
}

bool PropagateItemJob::hasEncryptedAncestor() const
{
    const AccountPtr account = propagator()->account();
    if (!account || !account->capabilities().clientSideEncryptionAvailable())
        return false;
    SyncJournalDb *journal = propagator()->_journal;
    if (!journal)
        return false;

    const int slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return false;
    QStringList parts = _item->_file.left(slash).split(QLatin1Char('/'));
    while (!parts.isEmpty()) {
        const QString path = parts.join(QLatin1Char('/'));
        SyncJournalFileRecord record;
        if (!journal->getFileRecord(path, &record))
            qCWarning(lcPropagator) << "could not get file from local DB" << path;
        else if (record.isValid() && record.isE2eEncrypted())
            return true;
        parts.removeLast();
    }
    return false;
}

void PropagateItemJob::done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    // A second report would finish the job twice in its list.
    if (_state == Finished) {
        SKV_ASSERT(_state != Finished);
        return;
    }
    _state = Finished;
    _item->_status = status;

    if (_item->_isRestoration) {
        if (status == SyncFileItem::Success || status == SyncFileItem::Conflict)
            _item->_status = SyncFileItem::Restoration;
        else
            _item->_errorString += QStringLiteral("; Restoration Failed: %1").arg(errorString);
    } else if (_item->_errorString.isEmpty()) {
        _item->_errorString = errorString;
    }

    if (propagator()->_abortRequested
        && (_item->_status == SyncFileItem::NormalError || _item->_status == SyncFileItem::FatalError)) {
        _item->_status = SyncFileItem::SoftError;
    }

    // GAP: the error blacklist update belongs to item completion; it lands with the journal's
    // blacklist table.

    if (_item->hasErrorStatus()) {
        qCWarning(lcPropagator) << "Could not complete propagation of" << _item->destination() << "by" << this
                                << "with status" << _item->_status << "and error:" << _item->_errorString;
    } else {
        qCInfo(lcPropagator) << "Completed propagation of" << _item->destination() << "by" << this << "with status"
                             << _item->_status;
    }

    Q_EMIT propagator()->itemCompleted(_item, category);
    Q_EMIT finished(_item->_status);

    if (_item->_status == SyncFileItem::FatalError)
        propagator()->abort();
}

} // namespace SKV
