// SPDX-License-Identifier: GPL-2.0-or-later
#include "editlocallymanager.h"
#include "editlocallyjob.h"

#include <QLoggingCategory>
#include <QUrlQuery>

namespace SKV {

// Each link becomes one job, and the table keeps that job alive until it reports error or
// finished. The path runs from editLocally() through parseEditLocallyUrl() to createJob(), which
// starts the job, and back through removeJob(). The token is the table's key, so it alone decides
// whether two links count as the same request.
Q_LOGGING_CATEGORY(lcEditLocallyManager, "corvane.gui.editlocallymanager", QtInfoMsg)

EditLocallyManager *EditLocallyManager::instance()
{
    static auto *manager = new EditLocallyManager;
    return manager;
}

EditLocallyManager::EditLocallyInputData EditLocallyManager::parseEditLocallyUrl(const QUrl &url)
{
    // Empty components are skipped, so "/anna//Docs/a.txt" gives the user id "anna" and the path
    // "Docs/a.txt".
    const QStringList parts = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() < 2) {
        qCWarning(lcEditLocallyManager) << "Invalid URL for file local editing: " + parts.join(QLatin1Char('/'));
        return {};
    }
    EditLocallyInputData data;
    data.userId = parts.first();
    data.relPath = parts.mid(1).join(QLatin1Char('/'));
    const QUrlQuery query(url);
    const QString tokenItem = QStringLiteral("token");
    if (query.hasQueryItem(tokenItem))
        data.token = query.queryItemValue(tokenItem, QUrl::FullyDecoded);
    else
        qCWarning(lcEditLocallyManager) << "Invalid URL for file local editing: missing token";
    return data;
}

void EditLocallyManager::editLocally(const QUrl &url)
{
    const EditLocallyInputData data = parseEditLocallyUrl(url);
    createJob(data.userId, data.relPath, data.token);
}

void EditLocallyManager::createJob(const QString &userId, const QString &relPath, const QString &token)
{
    // A second click on the same link while its job runs.
    if (_editLocallyJobs.contains(token))
        return;

    // Released from the event loop: the table lets go of a job from inside its own signals.
    const QSharedPointer<EditLocallyJob> job(new EditLocallyJob(userId, relPath, token), &QObject::deleteLater);
    if (token.isEmpty() || relPath.isEmpty() || userId.isEmpty()) {
        // Only logs; it is not kept, or it would hold its token forever.
        job->startSetup();
        return;
    }
    // The job is stored and connected before it starts, so that a signal sent from within
    // startSetup() already finds its entry to remove.
    _editLocallyJobs.insert(token, job);
    const EditLocallyJob *raw = job.data();
    connect(job.data(), &EditLocallyJob::error, this, [this, token, raw] { removeJob(token, raw); });
    connect(job.data(), &EditLocallyJob::finished, this, [this, token, raw] { removeJob(token, raw); });
    job->startSetup();
}

void EditLocallyManager::removeJob(const QString &token, const EditLocallyJob *job)
{
    // The pointer is compared as well as the token: a late signal from a job already let go must
    // not remove a newer job that runs under the same token.
    const auto it = _editLocallyJobs.constFind(token);
    if (it != _editLocallyJobs.constEnd() && it->data() == job)
        _editLocallyJobs.remove(token);
}

} // namespace SKV
