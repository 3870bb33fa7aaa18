// SPDX-License-Identifier: GPL-2.0-or-later
// Uploads the small files that the propagator set aside in batches, one multi-file request per
// batch. The root directory job creates it once its ordinary jobs are done or only wait for the
// server; the propagator owns it. Its requests are its children and delete themselves after
// reporting.
#pragma once

#include "accountfwd.h"
#include "filestamp.h"
#include "propagatorjob.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QMap>
#include <QSet>
#include <QVector>

#include <deque>
#include <map>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcBulkPropagatorJob)

class AbstractNetworkJob;
class PutMultiFileJob;

class BulkPropagatorJob : public PropagatorJob
{
    Q_OBJECT

public:
    struct UploadFileInfo
    {
        QString _relativeName;
        QString _localFullPath;
        qint64 _byteSize = 0;
        // The path the item had when it was taken from the queue: its key among the files
        // awaiting their checksum, also after a rename.
        QString _queuedPath;
        // Of the file before its checksum was taken: the bytes sent must be the ones hashed.
        FileStamp _stamp;
    };

    struct BulkUploadItem
    {
        AccountPtr _owningAccount;
        SyncFileItemPtr _syncItem;
        UploadFileInfo _fileToSend;
        QString _serverPath;
        QString _sourcePath;
        qint64 _byteCount = 0;
        QMap<QByteArray, QByteArray> _partHeaders;
    };

    BulkPropagatorJob(SkarvelPropagator *propagator, const std::deque<SyncFileItemPtr> &items);

    bool scheduleSelfOrChild() override;
    JobParallelism parallelism() const override { return FullParallelism; }

    // Whether a path can go into a part header: control characters would break the header.
    static bool isPathSendable(const QString &path);
    // A new file or one that replaces a folder: the server must not hold it yet.
    static bool isNewOnServer(const SyncFileItem &item);

private Q_SLOTS:
    void startUploadFile(SKV::SyncFileItemPtr item, SKV::BulkPropagatorJob::UploadFileInfo fileToUpload);
    void slotComputeTransmissionChecksum(SKV::SyncFileItemPtr item,
                                         SKV::BulkPropagatorJob::UploadFileInfo fileToUpload);
    void slotStartUpload(SKV::SyncFileItemPtr item, SKV::BulkPropagatorJob::UploadFileInfo fileToUpload,
                         const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum);
    void slotOnErrorStartFolderUnlock(SKV::SyncFileItemPtr item, SKV::SyncFileItem::Status status,
                                      const QString &errorString, SKV::ErrorCategory errorCategory);
    void slotPutFinished();
    void slotUploadProgress(qint64 sent, qint64 total);
    void slotJobDestroyed(QObject *job);

private:
    // What one request carries: its entries in body order, each part's offset among the file
    // bytes, and what was last reported as progress per entry.
    struct SentBatch
    {
        QVector<BulkUploadItem> entries;
        QVector<qint64> offsets;
        QVector<qint64> reported;
        qint64 totalBytes = 0;
    };

    void prepareItem(const SyncFileItemPtr &item);
    void doStartUpload(SyncFileItemPtr item, UploadFileInfo fileToUpload, const QByteArray &transmissionChecksum);
    QMap<QByteArray, QByteArray> headers(const SyncFileItemPtr &item) const;
    void triggerUpload();
    // After a part's bytes were read for sending: they go under their own checksum, and only
    // while the file is still what its checks and checksum saw. Otherwise the file is left for
    // the next run (false).
    bool partStillCurrent(BulkUploadItem &entry, const QByteArray &content);
    void adjustLastJobTimeout(AbstractNetworkJob *job, qint64 fileSize) const;
    // The file's preparation ended, prepared or failed; the batch goes once none is left.
    void preparationEnded(const QString &queuedPath);

    // The HTTP status and the server's message for a request that failed as a whole.
    static QString failedRequestText(PutMultiFileJob &job, const QByteArray &body);
    // The status and identity of a request that failed as a whole become the item's.
    static void takeFailedRequest(SyncFileItem &item, PutMultiFileJob &job);
    void slotPutFinishedOneFile(const BulkUploadItem &singleFile, PutMultiFileJob *job,
                                const QJsonObject &fileReply);
    // A file the server did not store by a failed If-Match/If-None-Match may have been stored by
    // an earlier copy of the request whose reply was lost: what the target holds decides.
    void checkTargetOfRefusedFile(const BulkUploadItem &entry, const QString &message);
    void failRefusedFile(const SyncFileItemPtr &item, const QString &message);
    void finalize(const QVector<BulkUploadItem> &entries, const QJsonObject &fullReply);
    void finalizeOneFile(const BulkUploadItem &oneFile);
    void done(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &errorString,
              ErrorCategory category);
    void abortWithError(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error);
    void checkResettingErrors(const SyncFileItemPtr &item) const;
    bool checkFileStillExists(const SyncFileItemPtr &item, bool finished, const QString &fullFilePath);
    // After the server stored a part: a write since its checksum was taken leaves the server
    // with an earlier content. The item is then left for the next run (false), its record kept.
    bool sentContentStillLocal(const BulkUploadItem &entry);
    void computeFileId(const SyncFileItemPtr &item, const QJsonObject &fileReply) const;
    void handleFileRestoration(const SyncFileItemPtr &item, const QString &errorString) const;
    void handleBulkUploadBlackList(const SyncFileItemPtr &item) const;
    void handleJobDoneErrors(const SyncFileItemPtr &item, SyncFileItem::Status status);
    void checkPropagationIsDone();
    bool isCompleted(const SyncFileItemPtr &item) const { return _completedItems.contains(item.data()); }

    static QByteArray getEtagFromJsonReply(const QJsonObject &reply);
    static QByteArray readJsonReplyField(const QJsonObject &reply, const char *fieldName);

    std::deque<SyncFileItemPtr> _queuedItems;
    // Held as QObject: a job is only a QObject by the time its destroyed() arrives.
    QVector<QObject *> _runningRequests;
    QSet<QString> _filesAwaitingChecksum;
    QVector<BulkUploadItem> _preparedUploads;
    SyncFileItem::Status _overallStatus = SyncFileItem::NoStatus;
    std::map<const QObject *, SentBatch> _sentBatches;
    // Items reported already: a second report would count them twice.
    QSet<const SyncFileItem *> _completedItems;
    // Refused files whose target is being looked at; the job ends only after them.
    QSet<const SyncFileItem *> _itemsCheckingTarget;
    bool _finishedEmitted = false;
};

} // namespace SKV

Q_DECLARE_METATYPE(SKV::BulkPropagatorJob::UploadFileInfo)
