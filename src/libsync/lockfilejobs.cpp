// SPDX-License-Identifier: GPL-2.0-or-later
#include "lockfilejobs.h"

#include "account.h"
#include "filesystembase.h"
#include "protocolconstants.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QXmlStreamReader>

namespace SKV {

// Sends a WebDAV LOCK or UNLOCK for one file and brings the journal and the local file's write
// permission in line with the answer. finished() sorts the outcome by HTTP status; for success,
// 423 and 412 it calls handleReply(), which decodes the XML into the lock members, copies them
// into the file's journal record and then adjusts the permission. The signals come after that, so
// listeners find the journal already updated.
Q_LOGGING_CATEGORY(lcLockFileJob, "corvane.sync.networkjob.lockfile", QtInfoMsg)

namespace {
constexpr int httpLocked = 423;
constexpr int httpPreconditionFailed = 412;

// The text of an element that must hold nothing but text; null after a reader error.
QString elementText(QXmlStreamReader &reader)
{
    return reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
}
} // namespace

LockFileJob::LockFileJob(const AccountPtr account, SyncJournalDb *const journal, const QString &path,
                         const SyncFileItem::LockStatus requestedLockState, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _journal(journal)
    , _requestedLockState(requestedLockState)
{
}

void LockFileJob::start()
{
    qCInfo(lcLockFileJob) << "start" << path() << _requestedLockState;

    QNetworkRequest request;
    request.setRawHeader(Protocol::userLockHeader, "1");

    const QByteArray verb = _requestedLockState == SyncFileItem::LockStatus::LockedItem ? "LOCK" : "UNLOCK";
    sendRequest(verb, makeDavUrl(path()), request);

    AbstractNetworkJob::start();
}

bool LockFileJob::finished()
{
    if (reply()->error() == QNetworkReply::NoError) {
        qCInfo(lcLockFileJob) << "success" << path();
        // The returned record is not needed here; the call is made for its effect on the journal
        // and the local file.
        handleReply();
        Q_EMIT finishedWithoutError();
        return true;
    }

    qCInfo(lcLockFileJob) << "finished with error" << reply()->error() << reply()->errorString();
    const int httpErrorCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    if (httpErrorCode == httpLocked) {
        handleReply();
        // The holder comes from the answer itself, so a file not yet in the journal still names it.
        QString holder;
        // An incomplete lock description leaves the holder empty. For a lock that is not a user's
        // own, the editor's name is reported instead of a person's.
        if (isCompleteLock())
            holder = _lockOwnerType == SyncFileItem::LockOwnerType::UserLock ? _userDisplayName : _editorName;
        Q_EMIT finishedWithError(httpErrorCode, {}, holder);
    } else if (httpErrorCode == httpPreconditionFailed) {
        // The body tells the real lock state, which the status alone does not: a failed
        // precondition may mean the file is already unlocked.
        const auto record = handleReply();
        // Unlocking a file that is not locked has reached its goal.
        if (_requestedLockState == SyncFileItem::LockStatus::UnlockedItem && !record._lockInfo._locked)
            Q_EMIT finishedWithoutError();
        else
            Q_EMIT finishedWithError(httpErrorCode, reply()->errorString(), {});
    } else {
        Q_EMIT finishedWithError(httpErrorCode, reply()->errorString(), {});
    }
    return true;
}

// Overwrites all lock fields, so an unlock also wipes the former owner, times and editor from the
// record.
void LockFileJob::setFileRecordLocked(SyncJournalFileRecord &record) const
{
    record._lockInfo._locked = (_lockStatus == SyncFileItem::LockStatus::LockedItem);
    record._lockInfo._lockOwnerType = static_cast<qint64>(_lockOwnerType);
    record._lockInfo._lockOwnerDisplayName = _userDisplayName;
    record._lockInfo._lockOwnerId = _userId;
    record._lockInfo._lockEditorApp = _editorName;
    record._lockInfo._lockTime = _lockTime;
    record._lockInfo._lockTimeout = _lockTimeout;
}

// Elements missing from the answer keep these values, so nothing from an earlier decoding can mix
// with the new one.
void LockFileJob::resetState()
{
    _lockStatus = SyncFileItem::LockStatus::UnlockedItem;
    _lockOwnerType = SyncFileItem::LockOwnerType::UserLock;
    _userDisplayName.clear();
    _editorName.clear();
    _userId.clear();
    _lockTime = 0;
    _lockTimeout = 0;
}

// A user lock needs a display name and an app lock an editor name; both also need a user id and
// positive times. A user lock with name and id but a timeout of 0 is therefore incomplete.
bool LockFileJob::isCompleteLock() const
{
    if (_lockOwnerType == SyncFileItem::LockOwnerType::UserLock && _userDisplayName.isEmpty())
        return false;
    if (_lockOwnerType == SyncFileItem::LockOwnerType::AppLock && _editorName.isEmpty())
        return false;
    return !_userId.isEmpty() && _lockTime > 0 && _lockTimeout > 0;
}

// Returns the updated record, or an empty one when nothing was stored: the lock was incomplete,
// there is no journal, or it has no valid record of the file.
SyncJournalFileRecord LockFileJob::handleReply()
{
    // This uses up the reply's body, so the method can decode a reply only once.
    const QByteArray body = reply()->readAll();
    QXmlStreamReader reader(body);
    resetState();

    // atEnd() is also true after a reader error, so a malformed body ends the loop with what was
    // decoded up to there. A body without a lock element reads as unlocked.
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            decodeStartElement(reader.name().toString(), reader);
    }

    // Stops before the journal is touched, so the record keeps its former lock state.
    if (_lockStatus == SyncFileItem::LockStatus::LockedItem && !isCompleteLock())
        return {};

    if (!_journal)
        return {};
    // Journal paths have no leading slash: "/docs/a.txt" is looked up as "docs/a.txt".
    const QString relativePath = path().mid(1);
    SyncJournalFileRecord record;
    if (!_journal->getFileRecord(relativePath, &record) || !record.isValid())
        return {};

    setFileRecordLocked(record);
    const auto written = _journal->setFileRecord(record);
    // A failed write is only logged; the local permission still follows the server's answer.
    if (!written)
        qCWarning(lcLockFileJob) << "Error when setting the file record to the database" << record._path << written.error();
    _journal->commit(QStringLiteral("lock file job"));

    updateLocalPermissions(record);
    return record;
}

// Someone else's lock makes the local copy read-only; our own unlock makes it writable again.
void LockFileJob::updateLocalPermissions(const SyncJournalFileRecord &record) const
{
    // The journal lies directly in the sync folder, so its location gives the root:
    // "/data/sync/journal.db" yields "/data/sync".
    const QString syncFolder = QFileInfo(_journal->databaseFilePath()).absolutePath();
    const QString localPath = QDir(syncFolder).filePath(QString::fromUtf8(record._path));
    if (!QFileInfo::exists(localPath))
        return;

    const auto &lockInfo = record._lockInfo;
    if (lockInfo._locked) {
        // Both the type and the user id must match. An app lock held under the same user's id
        // still makes the file read-only.
        const bool ownLock = lockInfo._lockOwnerType == SyncFileItem::LockOwnerType::UserLock
            && lockInfo._lockOwnerId == account()->davUser();
        if (!ownLock)
            FileSystem::setFileReadOnly(localPath, true);
        return;
    }
    // An unlocked state reported in answer to a lock request leaves the permission as it is.
    if (_requestedLockState == SyncFileItem::LockStatus::UnlockedItem)
        FileSystem::setFileReadOnly(localPath, false);
}

// Handles one element by its local name and ignores unknown ones. Reading the text moves the
// reader on to the element's end tag, so the loop in handleReply() continues behind it.
void LockFileJob::decodeStartElement(const QString &name, QXmlStreamReader &reader)
{
    bool ok = false;
    if (name == QLatin1String("lock")) {
        const QString text = elementText(reader);
        const int value = text.toInt(&ok);
        // "1" means locked and any other number unlocked; empty or non-numeric text leaves the
        // state set by resetState().
        if (!text.isEmpty() && ok)
            _lockStatus = value == 1 ? SyncFileItem::LockStatus::LockedItem : SyncFileItem::LockStatus::UnlockedItem;
    } else if (name == QLatin1String("lock-owner-type")) {
        const int value = elementText(reader).toInt(&ok);
        if (ok)
            _lockOwnerType = static_cast<SyncFileItem::LockOwnerType>(value);
    } else if (name == QLatin1String("lock-owner-displayname")) {
        _userDisplayName = elementText(reader);
    } else if (name == QLatin1String("lock-owner")) {
        _userId = elementText(reader);
    } else if (name == QLatin1String("lock-time")) {
        const qint64 value = elementText(reader).toLongLong(&ok);
        if (ok)
            _lockTime = value;
    } else if (name == QLatin1String("lock-timeout")) {
        const qint64 value = elementText(reader).toLongLong(&ok);
        if (ok)
            _lockTimeout = value;
    } else if (name == QLatin1String("lock-owner-editor")) {
        _editorName = elementText(reader);
    }
}

} // namespace SKV
