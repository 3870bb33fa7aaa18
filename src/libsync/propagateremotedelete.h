// SPDX-License-Identifier: GPL-2.0-or-later
// Removes one file or folder on the server with a DELETE and drops its journal records.
// A child of the run's propagator; the DELETE request is this job's child.
#pragma once

#include "propagateitemjob.h"

#include <QNetworkReply>
#include <QPointer>

namespace SKV {

class AbstractPropagateRemoteDeleteEncrypted;
class DeleteJob;

class PropagateRemoteDelete : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

    bool isLikelyFinishedQuickly() override { return !_item->isDirectory(); }
    // ifMatch: the ETag the item must still have on the server.
    void createDeleteJob(const QString &fileName, const QByteArray &ifMatch);
    // What an item says whose delete was refused because the server holds a newer version.
    static QString changedOnServerText();


public Q_SLOTS:
    void start() override;
    void abort(SKV::PropagatorJob::AbortType abortType) override;

private Q_SLOTS:
    void slotDeleteJobFinished();
    void slotEncryptedDeleteFinished(bool success);

private:
    QString journalPath() const;
    void forgetDeletedItem();
    void checkRefusedItem();
    void checkFolderContent();
    void keepChangedOnServer();

    QPointer<DeleteJob> _job;
    AbstractPropagateRemoteDeleteEncrypted *_encryptedDeleteJob = nullptr; // a child of this job
    bool _contentChecked = false;
};

} // namespace SKV
