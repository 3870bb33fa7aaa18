// SPDX-License-Identifier: GPL-2.0-or-later
#include "staleuploadfolders.h"

#include "account.h"
#include "deletejob.h"
#include "errorblacklistclock.h"
#include "protocolconstants.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QHash>
#include <QLoggingCategory>
#include <QNetworkReply>

#include <limits>

namespace SKV {

Q_LOGGING_CATEGORY(lcStaleUploadFolders, "corvane.sync.propagator.upload.stalefolders", QtInfoMsg)

namespace {
constexpr int httpNotFound = 404;
const QString journalLabel = QStringLiteral("Stale upload folder");

constexpr qint64 inFlight = std::numeric_limits<qint64>::max();

// The failed tries of one folder, when the last failed and when the next may go out, in
// wall-clock seconds. A last failure that lies in the future was timed by a clock that was
// ahead: its pause says nothing once the clock is back.
struct Attempts
{
    int failed = 0;
    qint64 lastFailure = 0;
    qint64 nextTry = 0;

    bool waitsAt(qint64 now) const { return nextTry == inFlight || (lastFailure <= now && now < nextTry); }
};

// Keyed by journal file and transfer id: each folder of each sync folder keeps its own count.
QHash<QString, Attempts> &attemptsByFolder()
{
    static QHash<QString, Attempts> attempts;
    return attempts;
}

QString attemptsKey(SyncJournalDb *journal, uint transferId)
{
    return journal->databaseFilePath() + QLatin1Char('#') + QString::number(transferId);
}

void forget(SyncJournalDb *journal, uint transferId)
{
    attemptsByFolder().remove(attemptsKey(journal, transferId));
    journal->removeStaleUploadFolder(transferId);
    journal->commit(journalLabel);
}
} // namespace

QUrl StaleUploadFolders::folderUrl(const AccountPtr &account, uint transferId)
{
    const QString path =
        QLatin1String(Protocol::uploadsPath) + account->davUser() + QLatin1Char('/') + QString::number(transferId);
    return Utility::concatUrlPath(account->url(), path);
}

qint64 StaleUploadFolders::pauseAfter(int failedTries)
{
    // The first failure may be a passing one: the next run tries again.
    if (failedTries <= 1)
        return 0;
    qint64 pause = firstPauseSecs;
    for (int i = 2; i < failedTries; ++i)
        pause *= growthFactor;
    return pause;
}

void StaleUploadFolders::remove(const AccountPtr &account, SyncJournalDb *journal, uint transferId, QObject *parent)
{
    if (transferId == 0)
        return;
    journal->addStaleUploadFolder(transferId);
    journal->commit(journalLabel);
    attemptsByFolder().remove(attemptsKey(journal, transferId));
    sendDelete(account, journal, transferId, parent);
}

void StaleUploadFolders::retryAll(const AccountPtr &account, SyncJournalDb *journal, QObject *parent)
{
    const QVector<uint> transferIds = journal->staleUploadFolders();
    const qint64 now = ErrorBlacklistClock::nowSecs();
    for (const uint transferId : transferIds) {
        if (attemptsByFolder().value(attemptsKey(journal, transferId)).waitsAt(now))
            continue;
        sendDelete(account, journal, transferId, parent);
    }
}

void StaleUploadFolders::sendDelete(const AccountPtr &account, SyncJournalDb *journal, uint transferId, QObject *parent)
{
    // One DELETE per folder at a time, however often runs start.
    const QString key = attemptsKey(journal, transferId);
    attemptsByFolder()[key].nextTry = inFlight;
    auto job = new DeleteJob(account, folderUrl(account, transferId), parent);
    // A job dropped unanswered with its parent leaves the folder to the next run.
    QObject::connect(job, &QObject::destroyed, [key] {
        const auto found = attemptsByFolder().find(key);
        if (found != attemptsByFolder().end() && found->nextTry == inFlight)
            found->nextTry = 0;
    });
    QObject::connect(job, &DeleteJob::finishedSignal, job, [job, journal, transferId, key] {
        QNetworkReply *reply = job->reply();
        const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError || httpStatus == httpNotFound) {
            forget(journal, transferId);
            return;
        }
        Attempts &attempts = attemptsByFolder()[key];
        ++attempts.failed;
        if (attempts.failed >= maxTries) {
            qCWarning(lcStaleUploadFolders) << "Upload folder" << transferId << "not removed after" << attempts.failed
                                            << "tries, giving it up:" << job->errorString();
            forget(journal, transferId);
            return;
        }
        const qint64 pause = pauseAfter(attempts.failed);
        attempts.lastFailure = ErrorBlacklistClock::nowSecs();
        attempts.nextTry = attempts.lastFailure + pause;
        qCWarning(lcStaleUploadFolders) << "Upload folder" << transferId << "not removed, trying again in" << pause
                                        << "s:" << job->errorString();
    });
    job->start();
}

} // namespace SKV
