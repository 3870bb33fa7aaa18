// SPDX-License-Identifier: GPL-2.0-or-later
// The item job that brings a file's content from the server: resumable transfer into a
// hidden temporary file, checks, conflict copies, the move into place and the journal record.
// The propagator creates and owns one per item; it owns its GET job and checksum helpers.
#pragma once

#include "conflictrecord.h"
#include "propagateitemjob.h"
#include "validatechecksumheader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>

#include <memory>

namespace SKV {

class DownloadChecksum;

class PropagateDownloadEncrypted;

Q_DECLARE_LOGGING_CATEGORY(lcPropagateDownload)

class GETFileJob;
class SyncJournalDb;

// "<folder>/.<name>.~<random hex>" beside the target; the name part is cut so that the whole
// file name stays within what file systems allow.
QString createDownloadTmpFileName(const QString &previous);
// Whether a file name (no folder) has the form of such a temporary file.
bool isDownloadTmpFileName(const QString &name);

// Copies the files listed in a recall file beside themselves under a recall name.
void handleRecallFile(const QString &filePath, const QString &folderPath, SyncJournalDb &journal);
QString recallCopyName(const QString &path);

class PropagateDownloadFile : public PropagateItemJob
{
    Q_OBJECT

public:
    // A recall file with this name lists files to copy beside themselves.
    static constexpr const char recallFileName[] = ".sys.admin#recall#";
    static constexpr qint64 slowDownloadWarningMsec = 5000;

    PropagateDownloadFile(SkarvelPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateDownloadFile() override;

    // First removes a folder that is in the way.
    void setDeleteExistingFolder(bool enabled) { _deleteExistingFolder = enabled; }
    bool isEncrypted() const { return _isEncrypted; }

    bool isLikelyFinishedQuickly() override;
    qint64 committedDiskSpace() const override;

public Q_SLOTS:
    void start() override;
    void abort(SKV::PropagatorJob::AbortType abortType) override;

private Q_SLOTS:
    void conflictChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void startDownload();
    void slotGetFinished();
    void transmissionChecksumValidated(const QByteArray &checksumType, const QByteArray &checksum);
    void contentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void localFileContentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void finalizeDownload();
    void downloadFinished();
    void updateMetadata(bool isConflict);
    void slotDownloadProgress(qint64 received, qint64 total);
    void slotChecksumFail(const QString &errMsg, const QByteArray &calculatedChecksumType,
                          const QByteArray &calculatedChecksum, SKV::ValidateChecksumHeader::FailureReason reason);
    void processChecksumRecalculate(const QNetworkReply *reply, const QByteArray &originalChecksumHeader,
                                    const QString &errorMessage);
    void checksumValidateFailedAbortDownload(const QString &errMsg);

private:
    void startAfterIsEncryptedIsChecked();
    // True when the job has reported (the folder could not be moved aside).
    bool deleteExistingFolder();
    void dehydrate();
    // The second half of dehydrate, once the content is known to be the synced one.
    void dehydrateUnchanged();
    // Once no other program writes the file.
    void replaceByPlaceholder();
    void uploadNextRun(SyncJournalFileRecord record);
    void createPlaceholder();
    void applyReadOnlyRule(const QString &fileName);
    bool acceptDirectDownloadUrl(const QUrl &url) const;
    // Commits the resume row if no commit holds it yet, then creates or reopens the temporary file.
    bool openTmpFile();
    QString tmpFileRelativePath() const;
    void startGetJob(const QByteArray &expectedEtag);
    void handleGetError(QNetworkReply *reply);
    // Whether this request added bytes to the temporary file that the next try resumes from.
    bool receivedBody(const GETFileJob &job) const;
    // fileSize: the temporary file's size as last seen.
    void validateTransmission(const QByteArray &expectedHeader, qint64 fileSize);
    // The type hashed while a fresh download is written: the listed one, else the one the
    // journal keeps; empty when nothing can be hashed.
    QByteArray streamedChecksumType() const;
    void takeStreamedChecksum(qint64 fileSize);
    // Whether replacedFile (when given) and the item's placeholder hold nothing but a
    // placeholder's content, so that a hydration loses nothing.
    bool replacesOnlyPlaceholders(const QString &replacedFile) const;
    void finishVirtualFileDownload(const QString &fn);
    void deleteTmpFile();
    // Removes the temporary file and its resume record: its content cannot be trusted.
    void dropPartialDownload();

    qint64 _resumeStart = 0;
    qint64 _bytesReceived = 0;
    QPointer<GETFileJob> _job;
    QFile _tmpFile;
    quint64 _resumeRow = 0; // the number the propagator gave the resume row
    bool _freshTmpName = false; // no earlier run or attempt used the temporary file's name
    bool _tmpFileCreated = false; // opened by this attempt
    bool _deleteExistingFolder = false;
    bool _isEncrypted = false;
    PropagateDownloadEncrypted *_downloadEncryptedHelper = nullptr; // a child of this job
    ConflictRecord _serverConflictRecord;
    QElapsedTimer _downloadTimer;
    std::shared_ptr<DownloadChecksum> _checksum; // shared with the GET job
    QByteArray _streamedType;
    QByteArray _streamedChecksum; // of the whole temporary file, once the body is in
};

// Changes the group of fileName to that of existing; failures are only logged.
void preserveGroupOwnership(const QString &fileName, const QFileInfo &existing);

} // namespace SKV
