// SPDX-License-Identifier: GPL-2.0-or-later
#include "encryptedblobcleanup.h"

#include "account.h"
#include "clientsideencryption.h"
#include "clientsideencryptionjobs.h"
#include "deletejob.h"
#include "foldermetadata.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>

namespace SKV {

// Works through the journal's noted blobs one folder at a time: lock, fetch the metadata, sort the
// notes, delete the unnamed blobs one by one, unlock, next folder. Each step is started by the end
// of the one before, so _folderId, _folderBlobs, _toRemove and _token describe the one folder in
// progress. A step that fails leaves its notes in the journal for a later run, except where the
// server answers 404. finished() comes when no folder is left or the journal is gone.
Q_LOGGING_CATEGORY(lcBlobCleanup, "corvane.sync.encryptedblobcleanup", QtInfoMsg)

namespace {
constexpr int httpNotFound = 404;

QString lastComponent(const QByteArray &path)
{
    return QString::fromUtf8(path).section(QLatin1Char('/'), -1);
}

// "docs/private/a.txt" gives "docs/private"; a name without a slash gives an empty string, which
// stands for the sync root.
QString parentOf(const QByteArray &path)
{
    const QString text = QString::fromUtf8(path);
    const int slash = text.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : text.left(slash);
}
} // namespace

EncryptedBlobCleanup::EncryptedBlobCleanup(const AccountPtr &account, SyncJournalDb *journal, const QString &remotePath, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journal(journal)
    , _remotePath(remotePath)
{
}

bool EncryptedBlobCleanup::hasWork(const AccountPtr &account, SyncJournalDb *journal)
{
    // Without the private key no metadata can be read: the notes wait for a run that has it.
    if (!journal || account->e2e()->_privateKey.isEmpty() || account->e2e()->_publicKey.isNull())
        return false;
    return !journal->e2ePendingBlobs().isEmpty();
}

void EncryptedBlobCleanup::start()
{
    _pending = _journal ? _journal->e2ePendingBlobs() : QVector<SyncJournalDb::E2ePendingBlob>();
    // Goes through the event loop even when nothing is pending, so that finished() is not emitted
    // before start() has returned.
    QTimer::singleShot(0, this, &EncryptedBlobCleanup::nextFolder);
}

void EncryptedBlobCleanup::nextFolder()
{
    if (_pending.isEmpty() || !_journal) {
        Q_EMIT finished();
        return;
    }
    _folderId = _pending.first().folderId;
    _folderBlobs.clear();
    // Gathers the folder's notes wherever they stand in the list: with notes for folders A, B, A,
    // both of A's move to _folderBlobs and B's stays pending. erase() already returns the next
    // element, so the iterator advances only in the other branch.
    for (auto it = _pending.begin(); it != _pending.end();) {
        if (it->folderId == _folderId) {
            _folderBlobs.append(*it);
            it = _pending.erase(it);
        } else {
            ++it;
        }
    }
    qCInfo(lcBlobCleanup) << "Looking at" << _folderBlobs.size() << "blobs an interrupted upload may have left in folder" << _folderId;
    auto job = new LockEncryptFolderApiJob(_account, _folderId, _journal, _account->e2e()->_publicKey, this);
    connect(job, &LockEncryptFolderApiJob::success, this, [this](const QByteArray &, const QByteArray &token) { locked(token); });
    connect(job, &LockEncryptFolderApiJob::error, this, [this](const QByteArray &, int status, const QString &) { lockFailed(status); });
    job->start();
}

void EncryptedBlobCleanup::lockFailed(int httpStatus)
{
    // A folder that is gone took its blobs with it; any other failure leaves the notes for later.
    if (httpStatus == httpNotFound && _journal) {
        for (const auto &blob : qAsConst(_folderBlobs))
            _journal->deleteE2ePendingBlob(blob.blob);
    }
    qCInfo(lcBlobCleanup) << "Could not lock folder" << _folderId << "status" << httpStatus;
    // No lock was obtained, so there is none to release, and the next folder follows directly.
    nextFolder();
}

void EncryptedBlobCleanup::locked(const QByteArray &token)
{
    _token = token;
    auto job = new GetMetadataApiJob(_account, _folderId, this);
    connect(job, &GetMetadataApiJob::jsonReceived, this, &EncryptedBlobCleanup::metadataReceived);
    connect(job, &GetMetadataApiJob::error, this, [this](const QByteArray &, int status) {
        if (status == httpNotFound) {
            // Takes the same way as a real reply, so that the check of the metadata below also
            // decides whether this folder's blobs may be removed.
            metadataReceived(QJsonDocument(), httpNotFound); // no metadata: it names nothing
            return;
        }
        // Any other failure tells nothing about which blobs are in use, so none is removed and the
        // notes stay.
        unlock();
    });
    job->start();
}

void EncryptedBlobCleanup::metadataReceived(const QJsonDocument &json, int statusCode)
{
    if (!_journal) {
        unlock();
        return;
    }
    // A folder whose metadata was written in the current form never accepts an older one.
    SyncJournalFileRecord folder;
    // All blobs in _folderBlobs share one folder and nextFolder() puts at least one there, so the
    // first one's path yields the folder. If its record cannot be read, the older form is
    // accepted.
    const bool migrated = _journal->getFileRecord(parentOf(_folderBlobs.first().path), &folder)
        && folder._e2eEncryptionStatus == EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2;
    const FolderMetadata metadata(_account, migrated ? FolderMetadata::RequireV1_2 : FolderMetadata::AllowLegacy,
                                  json.toJson(QJsonDocument::Compact), statusCode);
    // Metadata that could not be read must not pass for metadata that names nothing: noted blobs
    // still in use would then look abandoned and be deleted.
    if (!metadata.isMetadataSetup()) {
        unlock();
        return;
    }
    removeUnnamed(metadata);
}

bool EncryptedBlobCleanup::isStillKnown(const SyncJournalDb::E2ePendingBlob &blob, const FolderMetadata &metadata) const
{
    const QString name = lastComponent(blob.blob);
    bool known = false;
    _journal->listFilesInPath(parentOf(blob.path).toUtf8(), [&](const SyncJournalFileRecord &record) {
        if (lastComponent(record._e2eMangledName) != name)
            return;
        const QString plainName = record.path().section(QLatin1Char('/'), -1);
        const auto files = metadata.files();
        // Suppose the journal records a.txt under blob x1. If the metadata lists a.txt under x2,
        // x1 was replaced and may go; if it does not list a.txt at all, x1 counts as known and is
        // kept. Once a record has matched, later ones cannot undo it.
        known = known || std::none_of(files.begin(), files.end(), [&](const EncryptedFile &file) { return file.filename == plainName; });
    });
    return known;
}

void EncryptedBlobCleanup::removeUnnamed(const FolderMetadata &metadata)
{
    const auto files = metadata.files();
    _toRemove.clear();
    for (const auto &blob : qAsConst(_folderBlobs)) {
        const QString name = lastComponent(blob.blob);
        const bool named = std::any_of(files.begin(), files.end(), [&](const EncryptedFile &file) { return file.encryptedName == name; });
        // In both cases the blob stays on the server and only its note goes, so later runs do not
        // look at it again.
        if (named || isStillKnown(blob, metadata)) {
            _journal->deleteE2ePendingBlob(blob.blob);
            continue;
        }
        _toRemove.append(blob);
    }
    removeNext();
}

void EncryptedBlobCleanup::removeNext()
{
    if (_toRemove.isEmpty() || !_journal) {
        unlock();
        return;
    }
    // Taken off the list before the request is sent: a deletion that fails is not tried again in
    // this run, and the chain comes to an end.
    const SyncJournalDb::E2ePendingBlob blob = _toRemove.takeFirst();
    qCInfo(lcBlobCleanup) << "Removing" << blob.blob << "which the folder's metadata does not name";
    auto job = new DeleteJob(_account, _remotePath + QString::fromUtf8(blob.blob), this);
    // The folder is locked at this point, so the deletion carries the token of that lock.
    job->setFolderToken(_token);
    connect(job, &DeleteJob::finishedSignal, this, [this, job, blob] {
        // Without a reply the status is 0, which counts as a failure and keeps the note. A 404
        // counts as done, since the blob is already gone.
        const int status = job->reply() ? job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        if (_journal && ((status >= 200 && status < 300) || status == httpNotFound))
            _journal->deleteE2ePendingBlob(blob.blob);
        removeNext();
    });
    job->start();
}

void EncryptedBlobCleanup::unlock()
{
    auto job = new UnlockEncryptFolderApiJob(_account, _folderId, _token, _journal, this);
    // The next folder is locked only after this unlock job has reported its end.
    connect(job, &UnlockEncryptFolderApiJob::done, this, &EncryptedBlobCleanup::nextFolder);
    job->start();
}

} // namespace SKV
