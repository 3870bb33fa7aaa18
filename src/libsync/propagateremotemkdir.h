// SPDX-License-Identifier: GPL-2.0-or-later
// Creates a local folder on the server with MKCOL (after deleting a file in its way on a type
// change), reads the new folder's permissions and share state and writes its journal record.
// A child of the run's propagator; its requests are its own children.
#pragma once

#include "propagateitemjob.h"

#include <QNetworkReply>
#include <QPointer>
#include <QVariantMap>

namespace SKV {

class AbstractNetworkJob;
class PropagateUploadEncrypted;

class PropagateRemoteMkdir : public PropagateItemJob
{
    Q_OBJECT

public:
    PropagateRemoteMkdir(SkarvelPropagator *propagator, const SyncFileItemPtr &item);

    bool isLikelyFinishedQuickly() override { return true; }
    // First removes a file that is in the way on the server.
    void setDeleteExisting(bool enabled) { _deleteExisting = enabled; }

    void finalizeMkColJob(QNetworkReply::NetworkError error, const QString &reasonPhrase, const QString &path);

public Q_SLOTS:
    void start() override;
    void abort(SKV::PropagatorJob::AbortType abortType) override;

private Q_SLOTS:
    void slotDeleteJobFinished(QNetworkReply *reply);
    void slotMkdir();
    void slotStartMkcolJob();
    void slotMkcolJobFinished();
    void slotStartEncryptedMkcolJob(const QString &path, const QString &filename, quint64 size);
    void slotEncryptFolderFinished(int status, const QString &errorString);
    void success();

private:
    // MKCOL answered 405: only a folder at the path counts as already created.
    void checkExistingIsFolder(const QString &path);
    void readFolderProperties(const QString &path);
    void slotPropfindResult(const QVariantMap &properties);
    void slotPropfindFailed(QNetworkReply *reply);
    void failWithReply(QNetworkReply *reply, const QString &errorString);

    QPointer<AbstractNetworkJob> _job;
    bool _deleteExisting = false;
    PropagateUploadEncrypted *_uploadEncryptedHelper = nullptr; // a child of this job
};

} // namespace SKV
