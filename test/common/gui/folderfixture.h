// SPDX-License-Identifier: GPL-2.0-or-later
// One account of the in-process test server (user alice) in a connected account state, a folder
// manager and a temporary local folder, on the manual clock: a folder test is a few lines.
// Header only: folder tests link the test server themselves.
#pragma once

#include "account.h"
#include "accountstate.h"
#include "filesystem.h"
#include "folder.h"
#include "folderman.h"
#include "manualclock.h"
#include "netfixture.h"
#include "syncfileitem.h"
#include "testserver.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace SKV {
namespace Test {

// A server with alice, a connected account state, a folder manager and a local folder.
struct FolderFixture
{
    TestServer server;
    ManualClock clock;
    std::unique_ptr<FolderMan> manager = std::make_unique<FolderMan>();
    QTemporaryDir dir;
    AccountPtr account;
    AccountStatePtr state;

    FolderFixture()
    {
        startServer(server);
        account = makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
        account->setProperty("id", QStringLiteral("0"));
        state = AccountStatePtr(new AccountState(account));
        state->setState(AccountState::Connected);
        QDir().mkpath(localPath());
    }
    ~FolderFixture()
    {
        manager.reset();
        // Signed out, the state drops a check still waiting for the server, which would keep it alive.
        state->setState(AccountState::SignedOut);
    }

    QString localPath(const QString &name = QStringLiteral("sync")) const { return dir.filePath(name) + QLatin1Char('/'); }

    FolderDefinition definition(const QString &alias = QStringLiteral("f"), const QString &local = QString()) const
    {
        FolderDefinition def;
        def.alias = alias;
        def.localPath = FolderDefinition::prepareLocalPath(local.isEmpty() ? localPath() : local);
        def.journalPath = QStringLiteral(".sync_test.db");
        def.targetPath = QStringLiteral("/");
        return def;
    }

    Folder *addFolder(const FolderDefinition &def) { return manager->addFolder(state.data(), def); }

    void writeRemote(const QString &path, const QByteArray &content = "x")
    {
        FileTree::Error error;
        server.tree(QStringLiteral("alice"))->writeFile(path, content, 1700000000, &error);
    }

    // Files written just now are too young to upload; old ones go at once.
    void writeLocal(const QString &path, const QByteArray &content = "x", bool young = false)
    {
        QFile file(localPath() + path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // A young file's modification time lies a little ahead, so that it is still too young to
        // upload when a slow machine gets to it, and not so far that it counts as a wrong clock.
        QVERIFY(FileSystem::setModTime(file.fileName(), young ? QDateTime::currentSecsSinceEpoch() + 5 : 1700000000));
    }
};

// Runs the folder and waits for the end of the run (syncStateChange to a final state).
inline bool runFolder(Folder *folder)
{
    QSignalSpy started(folder, &Folder::syncStarted);
    folder->startSync();
    if (started.isEmpty())
        return false;
    return QTest::qWaitFor([folder] { return !folder->isBusy() && folder->syncResult().status() != SyncResult::SyncPrepare
                                             && folder->syncResult().status() != SyncResult::SyncRunning; },
                           10000);
}

inline SyncFileItemPtr makeItem(const QString &file, FsWalkEnums::SyncInstructions instruction,
                         SyncFileItem::Status status = SyncFileItem::Success)
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_instruction = instruction;
    item->_direction = SyncFileItem::Up;
    item->_status = status;
    return item;
}

} // namespace Test
} // namespace SKV
