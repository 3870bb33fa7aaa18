// SPDX-License-Identifier: GPL-2.0-or-later
// Stand-in for the propagator until the real job tree lands: takes the run's items and
// completes them, with the constructor, members and signals the engine uses. The engine holds
// it by shared pointer for one run.
#pragma once

#include "accountfwd.h"
#include "syncfileitem.h"
#include "syncoptions.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

namespace SKV {

class SyncJournalDb;

class PropagatorStandIn : public QObject
{
    Q_OBJECT

public:
    // Called from start() with the items in place; a script that sets _hold completes the run
    // later through completeAll().
    using Script = std::function<void(PropagatorStandIn &propagator)>;
    static void setScript(Script script);

    PropagatorStandIn(AccountPtr account, const QString &localDir, const QString &remoteFolder,
                      SyncJournalDb *journal, QSet<QString> &bulkUploadBlockList);

    void setSyncOptions(const SyncOptions &options) { _syncOptions = options; }
    const SyncOptions &syncOptions() const { return _syncOptions; }
    void start(SyncFileItemVector &&items);
    void abort();
    // Completes every item (Success unless it already has a status) and reports once.
    void completeAll(bool success);

    QString fullLocalPath(const QString &relativePath) const { return _localDir + relativePath; }

    SyncJournalDb *const _journal;
    SyncFileItemVector _items;
    QSet<QString> &_bulkUploadBlockList;
    bool _anotherSyncNeeded = false;
    bool _abortRequested = false;
    int _uploadLimit = 0;
    int _downloadLimit = 0;
    bool _hold = false;

Q_SIGNALS:
    void newItem(const SKV::SyncFileItemPtr &item);
    void itemCompleted(const SKV::SyncFileItemPtr &item, SKV::ErrorCategory category);
    void progress(const SKV::SyncFileItem &item, qint64 bytes);
    void finished(bool success);
    void seenLockedFile(const QString &fileName);
    void touchedFile(const QString &fileName);
    void insufficientLocalStorage();
    void insufficientRemoteStorage();

private:
    AccountPtr _account;
    QString _localDir;
    QString _remoteFolder;
    SyncOptions _syncOptions;
    bool _finishedEmitted = false;
};

} // namespace SKV
