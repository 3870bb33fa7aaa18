// SPDX-License-Identifier: GPL-2.0-or-later
// Item jobs against the test server: the server with alice, her account, a local folder with
// its journal and a propagator over them (remote folder "/"). A test class owns one, calls
// start() once and reset() before every test; the propagator owns the jobs it runs.
#pragma once

#include "netfixture.h"
#include "propagateitemjob.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"
#include "testutils.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace SKV {
namespace Test {

struct ItemJobFixture
{
    TestServer server;
    AccountPtr account;
    QTemporaryDir dir;
    QScopedPointer<SyncJournalDb> journal;
    QScopedPointer<SkarvelPropagator> propagator;
    QSet<QString> bulkBlackList;

    bool start()
    {
        if (!startServer(server))
            return false;
        account = makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
        return dir.isValid();
    }

    // An empty server tree, no faults, no logged requests, an empty local folder and journal.
    void reset()
    {
        propagator.reset();
        journal.reset();
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        server.clearFaults();
        server.clearRequests();
        tree()->root()->children.clear();
        journal.reset(new SyncJournalDb(dir.filePath(QStringLiteral(".sync_test.db"))));
        propagator.reset(new SkarvelPropagator(account, dir.path() + QLatin1Char('/'), QStringLiteral("/"),
                                               journal.data(), bulkBlackList));
        propagator->_freeSpaceProbe = Test::ampleFreeSpace;
    }

    FileTree *tree() { return server.tree(QStringLiteral("alice")); }
    QString local(const QString &relative) const { return dir.filePath(relative); }
    static QString davPath(const QString &relative) { return QStringLiteral("/remote.php/dav/files/alice/") + relative; }

    SyncJournalFileRecord record(const QString &path)
    {
        SyncJournalFileRecord rec;
        journal->getFileRecord(path, &rec);
        return rec;
    }

    void addFault(const QByteArray &method, const QString &relative, int status)
    {
        ServerFault fault;
        fault.method = method;
        fault.path = davPath(relative);
        fault.status = status;
        server.addFault(fault);
    }

    // Starts the job and waits for its one report; NoStatus when none came.
    SyncFileItem::Status run(PropagateItemJob *job)
    {
        QSignalSpy finished(job, &PropagatorJob::finished);
        job->start();
        [&] { QTRY_COMPARE(finished.count(), 1); }();
        return finished.isEmpty() ? SyncFileItem::NoStatus : finished.first().first().value<SyncFileItem::Status>();
    }
};

} // namespace Test
} // namespace SKV
