// SPDX-License-Identifier: GPL-2.0-or-later
// Stand-in for the discovery phase and its directory jobs until the real discovery lands: the
// same members, constructors and signals the engine uses, with the items of a run supplied by
// a script instead of the server and the disk. The engine owns the phase for one run.
#pragma once

#include "accountfwd.h"
#include "pinstate.h"
#include "syncfileitem.h"
#include "syncoptions.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QRegularExpression>
#include <QStringList>

#include <functional>

class ExcludedFiles;

namespace SKV {

class ProcessDirectoryJobStandIn;
class SyncJournalDb;

class DiscoveryPhaseStandIn : public QObject
{
    Q_OBJECT

public:
    // What a run discovers: called when the root job starts. The phase finishes after it
    // returns unless the script emitted fatalError or the run was aborted meanwhile.
    using Script = std::function<void(DiscoveryPhaseStandIn &phase, ProcessDirectoryJobStandIn &rootJob)>;
    static void setScript(Script script);

    DiscoveryPhaseStandIn() = default;

    void setSelectiveSyncBlackList(const QStringList &list);
    void setSelectiveSyncWhiteList(const QStringList &list);
    void startJob(ProcessDirectoryJobStandIn *job);

    QString _localDir;
    QString _remoteFolder;
    SyncJournalDb *_statedb = nullptr;
    AccountPtr _account;
    SyncOptions _syncOptions;
    ExcludedFiles *_excludes = nullptr;
    QRegularExpression _invalidFilenameRx;
    QStringList _serverBlacklistedFiles;
    QStringList _leadingAndTrailingSpacesFilesAllowed;
    bool _ignoreHiddenFiles = false;
    std::function<bool(const QString &)> _shouldDiscoverLocally;
    QStringList _listExclusiveFiles;
    QStringList _selectiveSyncBlackList;
    QStringList _selectiveSyncWhiteList;
    QByteArray _dataFingerprint;
    bool _anotherSyncNeeded = false;
    QHash<QString, qint64> _filesNeedingScheduledSync;
    QStringList _filesToUnschedule;

Q_SIGNALS:
    void fatalError(const QString &errorString, SKV::ErrorCategory errorCategory);
    void itemDiscovered(const SKV::SyncFileItemPtr &item);
    void finished();
    void newBigFolder(const QString &folder, bool isExternal);
    void silentlyExcluded(const QString &folderPath);
    void addErrorToGui(SKV::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
                       SKV::ErrorCategory category);

private:
    friend class ProcessDirectoryJobStandIn;
    void runScript(ProcessDirectoryJobStandIn &job);
    bool _failed = false;
};

class ProcessDirectoryJobStandIn : public QObject
{
    Q_OBJECT

public:
    struct PathTuple
    {
        QString _original;
        QString _target;
        QString _server;
        QString _local;
    };

    enum QueryMode {
        NormalQuery,
        ParentDontExist,
        ParentNotChanged,
        InBlackList,
    };

    ProcessDirectoryJobStandIn(DiscoveryPhaseStandIn *phase, PinState basePinState, qint64 lastSyncTimestamp, QObject *parent);
    ProcessDirectoryJobStandIn(DiscoveryPhaseStandIn *phase, PinState basePinState, const PathTuple &path,
                        const SyncFileItemPtr &dirItem, QueryMode queryLocal, qint64 lastSyncTimestamp,
                        QObject *parent);

    void start();

    DiscoveryPhaseStandIn *_discoveryData;
    SyncFileItemPtr _dirItem;
    PathTuple _currentFolder;
    QueryMode _queryLocal = NormalQuery;
    PinState _pinState;
    qint64 _lastSyncTimestamp;

Q_SIGNALS:
    void finished();
    void etag(const QByteArray &etag, const QDateTime &time);
};

} // namespace SKV
