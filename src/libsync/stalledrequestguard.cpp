// SPDX-License-Identifier: GPL-2.0-or-later
#include "stalledrequestguard.h"

#include "abstractnetworkjob.h"
#include "httplogger.h"
#include "protocolconstants.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>

#include <limits>

namespace SKV {

Q_LOGGING_CATEGORY(lcStalledRequests, "corvane.sync.stalledrequests", QtInfoMsg)

int StalledRequestGuard::quietMsec = Protocol::stalledRequestQuietMsec;

namespace {
const char sweepTimerName[] = "stalledRequestSweep";
const char lastActivityProperty[] = "stalledRequestLastActivity";
const char answeredProperty[] = "stalledRequestAnswered";
// On a manager: a connection of it failed, and none of its requests was answered since.
const char suspectProperty[] = "stalledRequestSuspect";

qint64 nowMsec()
{
    return QDeadlineTimer::current().deadline();
}

void noteActivity(QNetworkReply *reply)
{
    reply->setProperty(lastActivityProperty, nowMsec());
}
} // namespace

StalledRequestGuard::StalledRequestGuard(QObject *parent)
    : QObject(parent)
{
}

bool StalledRequestGuard::isConnectionFailure(QNetworkReply::NetworkError error)
{
    // Qt's network-layer errors; proxy, content and protocol errors come from an answer.
    return error == QNetworkReply::ConnectionRefusedError || error == QNetworkReply::RemoteHostClosedError
        || error == QNetworkReply::HostNotFoundError || error == QNetworkReply::TimeoutError
        || error == QNetworkReply::TemporaryNetworkFailureError || error == QNetworkReply::NetworkSessionFailedError
        || error == QNetworkReply::UnknownNetworkError;
}

void StalledRequestGuard::watch(QNetworkAccessManager *manager)
{
    auto sweepTimer = new QTimer(manager);
    sweepTimer->setObjectName(QLatin1String(sweepTimerName));
    sweepTimer->setSingleShot(true);
    const QPointer<QNetworkAccessManager> guarded(manager);
    connect(sweepTimer, &QTimer::timeout, this, [this, guarded] {
        if (guarded)
            sweep(guarded);
    });
    connect(manager, &QNetworkAccessManager::finished, this, &StalledRequestGuard::onFinished);
}

void StalledRequestGuard::track(QNetworkReply *reply)
{
    if (!reply)
        return;
    noteActivity(reply);
    // Bytes of the body leaving show the request is on its way; any answer shows it arrived.
    connect(reply, &QNetworkReply::uploadProgress, reply, [reply](qint64 sent, qint64) {
        if (sent > 0)
            noteActivity(reply);
    });
    const auto answered = [reply] {
        reply->setProperty(answeredProperty, true);
        // The manager sends requests again: those made from now on need no look.
        if (QNetworkAccessManager *manager = reply->manager())
            manager->setProperty(suspectProperty, false);
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, answered);
    connect(reply, &QNetworkReply::downloadProgress, reply, answered);

    // A request made after the last look at a manager whose failed connection has answered
    // nothing since may queue behind what the failures left, and no later failure may come to
    // start a look: under load, the storm's own requests can all have ended before that look.
    QNetworkAccessManager *manager = reply->manager();
    if (!manager || !manager->property(suspectProperty).toBool())
        return;
    auto sweepTimer = manager->findChild<QTimer *>(QLatin1String(sweepTimerName), Qt::FindDirectChildrenOnly);
    if (sweepTimer && !sweepTimer->isActive())
        sweepTimer->start(quietMsec);
}

void StalledRequestGuard::onFinished(QNetworkReply *reply)
{
    if (!reply || !isConnectionFailure(reply->error()))
        return;
    reply->manager()->setProperty(suspectProperty, true);
    // Every failure starts the quiet period again: a storm of them is looked at once it is over.
    if (auto sweepTimer = reply->manager()->findChild<QTimer *>(QLatin1String(sweepTimerName), Qt::FindDirectChildrenOnly))
        sweepTimer->start(quietMsec);
}

void StalledRequestGuard::sweep(QNetworkAccessManager *manager)
{
    const qint64 now = nowMsec();
    qint64 nextLook = std::numeric_limits<qint64>::max();
    bool stalled = false;
    const auto replies = manager->findChildren<QNetworkReply *>(QString(), Qt::FindDirectChildrenOnly);
    for (QNetworkReply *reply : replies) {
        const QVariant lastActivity = reply->property(lastActivityProperty);
        if (reply->isFinished() || !lastActivity.isValid() || reply->property(answeredProperty).toBool())
            continue;
        const qint64 silentFor = now - lastActivity.toLongLong();
        if (silentFor < quietMsec) {
            nextLook = std::min(nextLook, quietMsec - silentFor);
            continue;
        }
        // A job whose timer is paused waits for the user, not for the network; it is looked at
        // again, for its wait may end while nothing else brings a look.
        if (!AbstractNetworkJob::timeOutNow(reply)) {
            nextLook = std::min<qint64>(nextLook, quietMsec);
            continue;
        }
        qCWarning(lcStalledRequests) << "Neither sent nor failed for" << silentFor << "ms after a connection failure:"
                                     << HttpLogger::requestVerb(*reply) << HttpLogger::redactedUrl(reply->request().url());
        stalled = true;
    }
    // Its young silent requests are looked at again once they are old enough.
    if (nextLook != std::numeric_limits<qint64>::max()) {
        if (auto sweepTimer = manager->findChild<QTimer *>(QLatin1String(sweepTimerName), Qt::FindDirectChildrenOnly))
            sweepTimer->start(int(nextLook));
    }
    if (stalled)
        Q_EMIT managerStalled(manager);
}

} // namespace SKV
