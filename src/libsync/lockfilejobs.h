// SPDX-License-Identifier: GPL-2.0-or-later
// Locks or unlocks one file on the server, stores the lock state the server answers in the
// file's journal record and reports the holder of a lock that stands in the way. Started by
// Account::setLockFileState; releases itself after reporting.
#pragma once

#include "abstractnetworkjob.h"
#include "syncfileitem.h"

#include <QLoggingCategory>
#include <QPointer>

class QXmlStreamReader;

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcLockFileJob)

class SyncJournalDb;
class SyncJournalFileRecord;

class LockFileJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    // The path is the file's path below the WebDAV files URL, with a leading "/".
    explicit LockFileJob(const AccountPtr account, SyncJournalDb *const journal, const QString &path,
                         const SyncFileItem::LockStatus requestedLockState, QObject *parent = nullptr);
    void start() override;

Q_SIGNALS:
    void finishedWithError(int httpErrorCode, const QString &errorString, const QString &lockOwnerName);
    void finishedWithoutError();

private:
    bool finished() override;

    void setFileRecordLocked(SyncJournalFileRecord &record) const;
    SyncJournalFileRecord handleReply();
    void resetState();
    void decodeStartElement(const QString &name, QXmlStreamReader &reader);
    bool isCompleteLock() const;
    void updateLocalPermissions(const SyncJournalFileRecord &record) const;

    // The folder, and with it its journal, may be removed while the request runs.
    QPointer<SyncJournalDb> _journal;
    SyncFileItem::LockStatus _requestedLockState = SyncFileItem::LockStatus::LockedItem;

    SyncFileItem::LockStatus _lockStatus = SyncFileItem::LockStatus::UnlockedItem;
    SyncFileItem::LockOwnerType _lockOwnerType = SyncFileItem::LockOwnerType::UserLock;
    QString _userDisplayName;
    QString _editorName;
    QString _userId;
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;
};

} // namespace SKV
