// SPDX-License-Identifier: GPL-2.0-or-later
// One "V2/UPLOAD_FILES_FROM" request of a file-manager client: creates a new server folder and
// uploads the matching files of a local folder into it with a sync engine of its own, recording
// into a throw-away journal. Answers its request exactly once and lives until it has; it owns
// the journal file, and through the parent chain the journal and the engine.
#pragma once

#include "accountfwd.h"

#include <QObject>
#include <QSharedPointer>
#include <QStringList>
#include <QTemporaryFile>

namespace SKV {

class SocketApiJobV2;
class SyncEngine;
class SyncJournalDb;

class SocketUploadJob : public QObject
{
    Q_OBJECT
public:
    explicit SocketUploadJob(const QSharedPointer<SocketApiJobV2> &job);
    ~SocketUploadJob() override;

    void start();

private:
    bool prepare(const QString &accountName);
    void startEngine();
    void succeed();
    void fail(const QString &message);

    QSharedPointer<SocketApiJobV2> _apiJob;
    QString _localPath;
    QString _remotePath;
    QString _pattern;
    QTemporaryFile _tmp;
    SyncJournalDb *_db = nullptr;
    SyncEngine *_engine = nullptr;
    QStringList _syncedFiles;
    AccountPtr _account;
    bool _answered = false;
};

} // namespace SKV
