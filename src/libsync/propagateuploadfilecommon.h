// SPDX-License-Identifier: GPL-2.0-or-later
// What both upload jobs share: preparation (rename, quota guess, remote delete, checksums,
// freshness checks), the common request headers, server-error handling, polling of uploads the
// server completes later, and the final journal update. The subclasses move the bytes.
// Owned by its place in the propagator's job tree.
#pragma once

#include "filestamp.h"
#include "propagateitemjob.h"
#include "syncjournaldb.h"

#include <QMap>
#include <QNetworkReply>
#include <QVector>

#include <functional>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcPropagateUpload)

class AbstractNetworkJob;
class PropagateUploadEncrypted;

class PropagateUploadFileCommon : public PropagateItemJob
{
    Q_OBJECT

public:
    struct UploadFileInfo
    {
        QString _file; // relative path the data is stored under on the server
        QString _path; // absolute local path of the data
        qint64 _size = 0;
    };

    PropagateUploadFileCommon(SkarvelPropagator *propagator, const SyncFileItemPtr &item);

    bool isLikelyFinishedQuickly() override;
    // First removes whatever is in the way on the server (a type change).
    void setDeleteExisting(bool enabled) { _deleteExisting = enabled; }

    void start() override;
    void done(SKV::SyncFileItem::Status status, const QString &errorString = QString(),
              SKV::ErrorCategory category = ErrorCategory::NoError) override;

    QMap<QByteArray, QByteArray> headers();
    void finalize();
    void commonErrorHandling(AbstractNetworkJob *job);
    void checkResettingErrors();
    void startPollJob(const QString &path);
    void abortWithError(SyncFileItem::Status status, const QString &error);
    void abortNetworkJobs(AbortType abortType, const std::function<bool(AbstractNetworkJob *)> &mayAbort);
    // Raises a completing request's time-out with the file size, up to half an hour.
    static void adjustLastJobTimeout(AbstractNetworkJob *job, qint64 fileSize);
    // What an upload refused because the server's copy changed since discovery tells the user.
    static QString changedOnServerText();

private Q_SLOTS:
    void slotComputeContentChecksum();
    void slotComputeTransmissionChecksum(const QByteArray &contentChecksumType, const QByteArray &contentChecksum);
    void slotStartUpload(const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum);
    void slotPollFinished();

protected:
    virtual void doStartUpload() = 0;
    // Whether the subclass can hash the file while it sends it, the checksum travelling only
    // with the last request; then _checksumTypeWhileSending names the type it computes.
    virtual bool canHashWhileSending() const { return false; }

    // The folder part of a relative path, the key of the quota guesses.
    static QString quotaFolder(const QString &file);
    // Tracks a network job of this upload until it is destroyed.
    void trackJob(AbstractNetworkJob *job);
    void untrackJob(AbstractNetworkJob *job) { _jobs.removeAll(job); }
    void reportQuotaExceeded();
    // After a chunk: the local file must still be what discovery saw. Another sync is needed
    // when it is not; before the server holds the whole file that also ends the upload
    // (false then).
    bool verifyLocalFileAfterTransfer();
    // Takes the answer to a request that may complete the file into the item; a failure or a
    // completion the server finishes later (202, polled) is handled here. True when the caller
    // goes on with the answer.
    bool takeCompletingReply(AbstractNetworkJob *job);
    // Whether a resume record was left by a transfer of the file as it is now: size and time can
    // be put back by a rewrite, its change time and inode cannot.
    bool resumeRecordMatchesFile(const SyncJournalDb::UploadInfo &info) const;
    // Before the server joins the file: the local file must still be the one whose checksum was
    // taken and whose chunks went up, and what was read of it must be what was meant to be read
    // (readAsExpected). Otherwise the item is left for the next run, which starts over (false
    // then; the caller forgets its transfer).
    bool fileUnchangedSinceStart(bool readAsExpected = true);
    // After the server stored the file: a write since the upload began leaves it with an earlier
    // content than the local file. The item is then left for the next run (false) and the file's
    // record stays; the upload record names what was sent, so the next run takes the server's
    // copy for ours and sends the file again.
    bool sentContentStillLocal();
    // A reply's file id becomes the item's.
    void takeFileId(const QByteArray &fileId);
    // A request that completes the file, sent again after its reply was lost, fails its
    // If-Match/If-None-Match on our own upload: a 412 is then judged by what the target holds.
    // True when it took over the reply (the item is finalized or fails as before, later).
    bool checkTargetOnPreconditionFailure(AbstractNetworkJob *job);
    // After a completing request the server refused in a way a repeat of an earlier, stored
    // request would be refused (status httpStatus): the upload is finalized when the target
    // holds what was sent, otherwise refused() runs.
    void checkTargetAfterRefusal(AbstractNetworkJob *job, int httpStatus, const std::function<void()> &refused);
    // A request that failed while this upload cuts off its requests was cut by it: the failure
    // that started the cut stays the item's.
    bool failedByOwnAbort(const AbstractNetworkJob *job) const;

    QVector<AbstractNetworkJob *> _jobs;
    bool _finished = false;
    bool _deleteExisting = false;
    bool _aborting = false;
    UploadFileInfo _fileToUpload;
    QByteArray _transmissionChecksumHeader;
    QByteArray _checksumTypeWhileSending;
    FileStamp _stamp; // of the file before its checksum was taken

private:
    // What error handling needs of a failed reply, kept beyond the life of its job.
    struct FailedRequest
    {
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorString;
        QByteArray body;
        QString bodyException;
    };
    static FailedRequest failedRequestOf(AbstractNetworkJob *job);
    void handleFailedRequest(const FailedRequest &failure);

    // The type to hash while sending, or empty when the checksum is needed before the transfer.
    QByteArray checksumTypeWhileSending(const QByteArray &contentType) const;
    bool renameLocallyFirst();
    // The part of start() after a file seen empty was confirmed empty.
    void startAfterConfirmation();
    // Whether the local file that goes up is as it was before its content was first read.
    bool sourceUnchanged() const;
    void startEncryptedUpload(const QString &parent, const SyncJournalFileRecord &parentRecord);
    void setupEncryptedFile(const QString &path, const QString &filename, quint64 size);
    // Once the encrypted item was prepared: hands the transfer's outcome to the preparer, which
    // then reports through then(); false when there is nothing to hand back.
    bool handBackEncryptedOutcome(bool created, const std::function<void(bool, const QString &)> &then);
    // After content reached the server but its metadata did not: the next run uploads again.
    void keepLocalChangePending();

    PropagateUploadEncrypted *_uploadEncryptedHelper = nullptr; // a child of this job
    bool _encryptedUploadFinalized = false;
    bool _encryptedOutcomeHandedBack = false;
    void startUploadFile();
    void reportInvalidModTime();
};

} // namespace SKV
