// SPDX-License-Identifier: GPL-2.0-or-later
#include "staleuploadfolders.h"

#include "account.h"
#include "deletejob.h"
#include "protocolconstants.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QNetworkReply>

namespace SKV {

Q_LOGGING_CATEGORY(lcStaleUploadFolders, "corvane.sync.propagator.upload.stalefolders", QtInfoMsg)

namespace {
constexpr int httpNotFound = 404;
const QString journalLabel = QStringLiteral("Stale upload folder");
} // namespace

QUrl StaleUploadFolders::folderUrl(const AccountPtr &account, uint transferId)
{
    const QString path =
        QLatin1String(Protocol::uploadsPath) + account->davUser() + QLatin1Char('/') + QString::number(transferId);
    return Utility::concatUrlPath(account->url(), path);
}

void StaleUploadFolders::remove(const AccountPtr &account, SyncJournalDb *journal, uint transferId, QObject *parent)
{
    if (transferId == 0)
        return;
    journal->addStaleUploadFolder(transferId);
    journal->commit(journalLabel);
    sendDelete(account, journal, transferId, parent);
}

void StaleUploadFolders::retryAll(const AccountPtr &account, SyncJournalDb *journal, QObject *parent)
{
    const QVector<uint> transferIds = journal->staleUploadFolders();
    for (const uint transferId : transferIds)
        sendDelete(account, journal, transferId, parent);
}

void StaleUploadFolders::sendDelete(const AccountPtr &account, SyncJournalDb *journal, uint transferId, QObject *parent)
{
    auto job = new DeleteJob(account, folderUrl(account, transferId), parent);
    QObject::connect(job, &DeleteJob::finishedSignal, job, [job, journal, transferId] {
        QNetworkReply *reply = job->reply();
        const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError && httpStatus != httpNotFound) {
            qCWarning(lcStaleUploadFolders) << "Upload folder" << transferId << "not removed, trying again later:"
                                            << job->errorString();
            return;
        }
        journal->removeStaleUploadFolder(transferId);
        journal->commit(journalLabel);
    });
    job->start();
}

} // namespace SKV
