// SPDX-License-Identifier: GPL-2.0-or-later
// One run of the sync engine against a server in another process, for the benchmarks that put
// the library beside something else: an account with test credentials, no virtual files.
#pragma once

#include "account.h"
#include "excludedfiles.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "testcredentials.h"
#include "vfs.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QVariantMap>

#include <sys/resource.h>

namespace SKV {
namespace Bench {

// CPU seconds this process has used, all threads.
inline double ownCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct EngineRun
{
    bool success = false;
    double seconds = 0;
    double cpuSeconds = 0;
    int items = 0; // items the run completed
    QString error; // the first error the engine reported
};

inline EngineRun runEngine(const QUrl &server, const QVariantMap &capabilities, const QString &user,
                           const QString &password, const QString &localPath, const QString &remotePath,
                           const QString &journalFile, int timeoutMs, const QStringList &excludeFiles = {})
{
    AccountPtr account = Account::create();
    account->setUrl(server);
    account->setCredentials(new Test::TestCredentials(user, password));
    account->setDavUser(user);
    account->setCapabilities(capabilities);

    EngineRun run;
    SyncJournalDb journal(journalFile);
    SyncOptions options;
    options._vfs.reset(new VfsOff);
    SyncEngine engine(account, localPath, options, remotePath, &journal);
    for (const QString &file : excludeFiles)
        engine.excludedFiles().addExcludeFilePath(file);
    if (!excludeFiles.isEmpty() && !engine.excludedFiles().reloadExcludeFiles()) {
        run.error = QStringLiteral("cannot read the exclude lists %1").arg(excludeFiles.join(QStringLiteral(", ")));
        return run;
    }
    QObject::connect(&engine, &SyncEngine::itemCompleted, [&run] { ++run.items; });
    QObject::connect(&engine, &SyncEngine::syncError, [&run](const QString &message, ErrorCategory) {
        if (run.error.isEmpty())
            run.error = message;
    });
    QEventLoop loop;
    QObject::connect(&engine, &SyncEngine::finished, &loop, [&](bool ok) {
        run.success = ok;
        loop.quit();
    }, Qt::QueuedConnection);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    const double cpuBefore = ownCpuSeconds();
    timer.start();
    engine.startSync();
    loop.exec();
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.cpuSeconds = ownCpuSeconds() - cpuBefore;
    journal.close();
    return run;
}

} // namespace Bench
} // namespace SKV
