// SPDX-License-Identifier: GPL-2.0-or-later
// One sync folder wired end to end for tests: an in-process test server with the user alice,
// a temporary local folder, an account, a journal and a sync engine. Tests change either side,
// run a sync and compare snapshots of both trees. Each test owns its fixture.
#pragma once

#include "account.h"
#include "syncengine.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "testserver.h"

#include <QMap>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace SKV {
namespace Test {

// The journal record a finished run leaves at path for a server node synced to localFile.
SyncJournalFileRecord syncedRecord(const FileTree::Node &node, const QString &path, const QString &localFile);

class SyncFixture
{
public:
    // One entry of a tree snapshot; folders have no size and no hash.
    struct Entry
    {
        bool isDir = false;
        qint64 size = 0;
        QByteArray hash; // SHA-1 of the content, hex

        bool operator==(const Entry &other) const
        {
            return isDir == other.isDir && size == other.size && hash == other.hash;
        }
        bool operator!=(const Entry &other) const { return !(*this == other); }
    };
    // Relative path (no leading "/") -> entry.
    using Tree = QMap<QString, Entry>;

    struct Completed
    {
        SyncFileItemPtr item;
        ErrorCategory category = ErrorCategory::NoError;
    };

    // A fixed past time, so that files count as settled and snapshots are stable.
    static constexpr qint64 defaultMtime = 1700000000;
    static constexpr int syncTimeoutMs = 10000;

    // With a Vfs the folder uses virtual files: the fixture starts it on its folder and journal.
    explicit SyncFixture(const QSharedPointer<Vfs> &vfs = {});
    ~SyncFixture();

    bool isReady() const { return _ready; }
    TestServer &server() { return _server; }
    FileTree &remote() { return *_server.tree(user()); }
    AccountPtr account() const { return _account; }
    SyncJournalDb &journal() { return *_journal; }
    SyncEngine &engine() { return *_engine; }
    // Ends with "/". The journal lives outside it, so snapshots see only synced files.
    QString localPath() const { return _local.path() + QStringLiteral("/sync/"); }
    static QString user() { return QStringLiteral("alice"); }
    // The server's request path of a synced item, as faults and the request log name it.
    static QString davPath(const QString &path = QString())
    {
        return QStringLiteral("/remote.php/dav/files/alice/") + path;
    }

    // Starts a run and waits for its end; false also when the run made no progress (no item
    // discovered or done, no request answered) for syncTimeoutMs.
    // afterStart runs right after the start, while discovery still waits for its listings.
    bool runSync(const std::function<void()> &afterStart = {});
    // A run killed as the server receives the first request with this method whose path contains
    // pathPart: neither that request nor any later one is answered or applied, the journal keeps
    // what its files held at that moment, and a new engine takes over as after a restart. The
    // server's faults are cleared. False when no such request came.
    bool runSyncKilledAt(const QByteArray &method, const QString &pathPart);
    // Called on the engine now and on every engine that takes over after a kill.
    void setEngineSetup(const std::function<void(SyncEngine &)> &setup);

    Tree localTree() const;
    Tree remoteTree();
    static Entry fileEntry(const QByteArray &content);
    // Empty when the trees match, else what differs, path by path. Expected names may hold "*"
    // (conflict copies carry a time).
    static QString diff(const Tree &expected, Tree actual);

    // Empty when the journal agrees with both sides, else what disagrees, path by path: every
    // path the disk and the server hold alike has a record with the server's ETag, file id,
    // size and type, and no record is left for a path that neither side holds.
    // A folder's ETag changes with anything below it and its record learns the new one from
    // the next listing; right after a run that changed a folder's content, pass FolderEtagsMayLag.
    enum class Etags { AllCurrent, FolderEtagsMayLag };
    QString journalDisagreement(Etags etags = Etags::AllCurrent);

    // Both sides create missing parent folders.
    bool writeLocal(const QString &path, const QByteArray &content = "x", qint64 mtime = defaultMtime);
    bool makeLocalDir(const QString &path);
    bool removeLocal(const QString &path);
    bool renameLocal(const QString &from, const QString &to);
    bool writeRemote(const QString &path, const QByteArray &content = "x", qint64 mtime = defaultMtime);
    bool makeRemoteDir(const QString &path);
    bool removeRemote(const QString &path);
    bool renameRemote(const QString &from, const QString &to);

    // The same file or folder on both sides with the journal record an earlier run would have
    // left, so tests can start from a synced state without transfers.
    bool seedSynced(const QString &path, const QByteArray &content = "x", qint64 mtime = defaultMtime);
    bool seedSyncedDir(const QString &path);
    // Records every item present on both sides as synced, for large trees seeded directly.
    bool recordSyncedTree();

    // How long runSync waits for the next sign of progress of a run.
    void setSyncTimeout(int milliseconds) { _syncTimeoutMs = milliseconds; }

    // What the last run reported.
    const QMap<QString, Completed> &completed() const { return _completed; }
    SyncFileItemPtr completedItem(const QString &path) const { return _completed.value(path).item; }
    const QStringList &syncErrors() const { return _syncErrors; }

private:
    void createEngine();
    bool recordSynced(const QString &path);
    bool recordNode(const FileTree::Node &node);

    TestServer _server;
    AccountPtr _account;
    QTemporaryDir _local;
    std::unique_ptr<SyncJournalDb> _journal;
    std::unique_ptr<SyncEngine> _engine;
    QSharedPointer<Vfs> _vfs;
    std::function<void(SyncEngine &)> _engineSetup;
    QMap<QString, Completed> _completed;
    QStringList _syncErrors;
    bool _ready = false;
    int _syncTimeoutMs = syncTimeoutMs;
};

} // namespace Test
} // namespace SKV
