// SPDX-License-Identifier: GPL-2.0-or-later
// Runs one discovery over a test-server tree, a temporary local tree and a journal, and
// hands back the discovered items as comparable lines. Each test owns one harness.
#pragma once

#include "discoveryphase.h"
#include "excludedfiles.h"
#include "syncjournaldb.h"
#include "testserver.h"

#include <QMap>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace SKV {
namespace Test {

class DiscoveryHarness
{
public:
    struct Outcome
    {
        bool finished = false;
        QString fatalError;
        // Path -> "instruction direction type", plus " -> target" for renames.
        QMap<QString, QString> items;
        QMap<QString, SyncFileItemPtr> itemPtrs;
        QStringList silentlyExcluded;
        int maxActiveListings = 0;
        int activeListingsAtEnd = 0;
        bool anotherSyncNeeded = false;
        QStringList foldersWaitingForKeys;
        QHash<QString, qint64> scheduledSyncs;
        QStringList unscheduledSyncs;
    };

    DiscoveryHarness();
    ~DiscoveryHarness();

    bool isReady() const { return _ready; }
    TestServer &server() { return _server; }
    FileTree &remote() { return *_server.tree(QStringLiteral("alice")); }
    AccountPtr account() const { return _account; }
    SyncJournalDb &journal() { return *_journal; }
    ExcludedFiles &excludes() { return *_excludes; }
    QString localPath() const { return _local.path() + QLatin1Char('/'); }

    // Creates the folders above it as well.
    void writeRemote(const QString &path, const QByteArray &content = "x", qint64 mtime = 1000);
    void writeLocal(const QString &path, const QByteArray &content = "x", qint64 mtime = 1000);
    void makeLocalDir(const QString &path);
    // A journal record as a previous run would have left it for a server node and a local file.
    void recordSynced(const QString &path);
    // A file that an earlier run synced: on the server, on disk and in the journal, with every
    // folder above it.
    void seedSynced(const QString &path, const QByteArray &content = "x", qint64 mtime = 1000);
    void seedSyncedDir(const QString &path);
    quint64 localInode(const QString &path) const;
    // Records the folders above path again, after a change below them.
    void recordAncestors(const QString &path);

    // Handed to the root job as the time of the last finished run.
    qint64 lastSyncTimestamp = 0;

    // Configures the phase before the root job starts.
    Outcome run(const std::function<void(DiscoveryPhase &)> &configure = {});

    static QString describe(const SyncFileItem &item);

private:
    TestServer _server;
    AccountPtr _account;
    QTemporaryDir _local;
    QTemporaryDir _dbDir;
    std::unique_ptr<SyncJournalDb> _journal;
    std::unique_ptr<ExcludedFiles> _excludes;
    bool _ready = false;
};

} // namespace Test
} // namespace SKV
