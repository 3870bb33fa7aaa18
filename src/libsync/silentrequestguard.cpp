// SPDX-License-Identifier: GPL-2.0-or-later
#include "silentrequestguard.h"

#include "abstractnetworkjob.h"
#include "httplogger.h"
#include "protocolconstants.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QSet>

#include <algorithm>
#include <limits>

namespace SKV {

// Watches the account's open replies and times out those that stay quiet while others get their
// answers. track() stamps a reply with the time and the answer count, kept as properties on the
// reply itself, and answered() raises that count. look(), run by either timer, compares stamp and
// count to choose between waiting, probing and cutting. A cut goes into _memory, which track()
// asks when the same verb and path are sent again.
Q_LOGGING_CATEGORY(lcSilentRequests, "corvane.sync.silentrequests", QtInfoMsg)

int SilentRequestGuard::silenceMsec = Protocol::silentRequestMsec;
int SilentRequestGuard::probeIntervalMsec = Protocol::silenceProbeIntervalMsec;
int SilentRequestGuard::probeTimeoutMsec = Protocol::silenceProbeTimeoutMsec;

namespace {
const char quietSinceProperty[] = "silentRequestQuietSince";
const char answersBeforeProperty[] = "silentRequestAnswersBefore"; // the account's answers when it went quiet
const char answeredProperty[] = "silentRequestAnswered";
const char exemptProperty[] = "silentRequestExempt";
const char fullTimeOutProperty[] = "silentRequestFullTimeOut"; // a try after a cut, or a kind the server is slow at
const char cutProperty[] = "silentRequestCut";

qint64 nowMsec()
{
    // A monotonic clock: setting the system time neither cuts a request early nor prolongs its
    // silence.
    return QDeadlineTimer::current().deadline();
}

// The query is left out, so requests that differ just in their query items are one and the same to
// _memory.
QByteArray pathOf(const QNetworkReply &reply)
{
    return reply.request().url().path(QUrl::FullyEncoded).toUtf8();
}
} // namespace

SilentRequestGuard::SilentRequestGuard(QObject *parent)
    : QObject(parent)
{
    _lookTimer.setSingleShot(true);
    connect(&_lookTimer, &QTimer::timeout, this, &SilentRequestGuard::look);
    _probeTimer.setSingleShot(true);
    connect(&_probeTimer, &QTimer::timeout, this, &SilentRequestGuard::look);
}

void SilentRequestGuard::exempt(QNetworkReply *reply)
{
    if (reply)
        reply->setProperty(exemptProperty, true);
}

bool SilentRequestGuard::wasCutForSilence(const QNetworkReply *reply)
{
    return reply && reply->property(cutProperty).toBool();
}

void SilentRequestGuard::track(QNetworkReply *reply)
{
    if (!reply)
        return;
    const QByteArray verb = HttpLogger::requestVerb(*reply);
    const qint64 now = nowMsec();
    if (_memory.takeCut(verb, pathOf(*reply), now)) {
        qCInfo(lcSilentRequests) << "Sent again after a cut for silence, waits its full time-out:" << verb
                                 << HttpLogger::redactedUrl(reply->request().url());
        reply->setProperty(fullTimeOutProperty, true);
    } else if (_memory.isSlow(verb, now)) {
        reply->setProperty(fullTimeOutProperty, true);
    }
    // Time and count are stamped together, so that answers given before the silence began do not
    // count against this reply. If an upload makes progress when the count is 7, it takes an
    // eighth answer to show its connection dead.
    const auto quietFromNow = [this, reply] {
        reply->setProperty(quietSinceProperty, nowMsec());
        reply->setProperty(answersBeforeProperty, _answers);
    };
    quietFromNow();
    // Bytes of the body leaving show the connection alive; the answer starts with its headers.
    connect(reply, &QNetworkReply::uploadProgress, this, [quietFromNow](qint64 sent, qint64) {
        if (sent > 0)
            quietFromNow();
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { answered(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { answered(reply); });
    _replies.append(reply);
    // A look already pending is at most silenceMsec away, so it comes no later than this reply
    // falls due.
    if (!_lookTimer.isActive())
        _lookTimer.start(silenceMsec);
}

void SilentRequestGuard::answered(QNetworkReply *reply)
{
    // The headers and the end of a reply both lead here; the property makes them one answer.
    if (reply->property(answeredProperty).toBool())
        return;
    reply->setProperty(answeredProperty, true);
    _replies.removeOne(reply);
    // Without a status the request ended unanswered, by a connection error or a cancel, and proves
    // nothing about the server.
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return;
    ++_answers;
    const qint64 now = nowMsec();
    const qint64 silentFor = now - reply->property(quietSinceProperty).toLongLong();
    if (silentFor >= silenceMsec && !reply->property(exemptProperty).toBool()) {
        const QByteArray verb = HttpLogger::requestVerb(*reply);
        qCInfo(lcSilentRequests) << "Answered after" << silentFor << "ms of silence: the server is slow, not gone;" << verb
                                 << "requests keep their full time-out for a while";
        _memory.noteLateAnswer(verb, now);
    }
    // Requests waiting for a sign of the server are looked at now.
    if (_probeTimer.isActive())
        _lookTimer.start(0);
}

void SilentRequestGuard::look()
{
    const qint64 now = nowMsec();
    qint64 nextLook = std::numeric_limits<qint64>::max();
    bool waiting = false;
    QSet<QNetworkAccessManager *> lostManagers;
    // Entries of replies deleted meanwhile have turned null and must go before the loop
    // dereferences them.
    _replies.removeAll(nullptr);
    // A copy, because the loop takes entries out of _replies, as answered() does for a reply that
    // finishes meanwhile.
    const auto replies = _replies;
    for (QNetworkReply *reply : replies) {
        // Dropped from the list, such a reply is left to its job's time-out. Its signals stay
        // connected, so its answer still counts.
        if (reply->isFinished() || reply->property(answeredProperty).toBool() || reply->property(exemptProperty).toBool()
            || reply->property(fullTimeOutProperty).toBool()) {
            _replies.removeOne(reply);
            continue;
        }
        const qint64 silentFor = now - reply->property(quietSinceProperty).toLongLong();
        if (silentFor < silenceMsec) {
            // If silenceMsec were 20000, a reply quiet for 15000 would ask for a look in 5000; the
            // earliest such wish wins.
            nextLook = std::min(nextLook, silenceMsec - silentFor);
            continue;
        }
        // A job whose timer is paused waits for the user, not for the network.
        if (AbstractNetworkJob::isTimeoutPaused(reply)) {
            nextLook = std::min<qint64>(nextLook, silenceMsec);
            continue;
        }
        // Only an answer the server gave while this one stayed silent shows its connection dead.
        if (reply->property(answersBeforeProperty).toULongLong() == _answers) {
            // No look is planned for it here: the probe timer or the next answer brings one.
            waiting = true;
            continue;
        }
        if (!AbstractNetworkJob::timeOutNow(reply))
            continue;
        _replies.removeOne(reply);
        reply->setProperty(cutProperty, true);
        const QByteArray verb = HttpLogger::requestVerb(*reply);
        // Noted under the verb and path that track() looks up, so the next try is recognised.
        _memory.noteCut(verb, pathOf(*reply), now);
        if (reply->manager())
            lostManagers.insert(reply->manager());
        qCWarning(lcSilentRequests) << "No answer for" << silentFor << "ms while the server answered others:" << verb
                                    << HttpLogger::redactedUrl(reply->request().url());
    }
    if (nextLook != std::numeric_limits<qint64>::max())
        _lookTimer.start(int(nextLook));
    // Emitted after the loop and once per manager, however many of its requests were cut.
    for (QNetworkAccessManager *manager : qAsConst(lostManagers))
        Q_EMIT connectionsLost(manager);
    probeWhile(waiting);
}

void SilentRequestGuard::probeWhile(bool waiting)
{
    if (!waiting) {
        _probeTimer.stop();
        return;
    }
    // One probe per interval, each with a time-out shorter than it: a probe that hangs on a
    // connection as dead as the others is followed by the next.
    if (_probeTimer.isActive())
        return;
    // Started before the probe goes out, because answered() hurries the next look just while this
    // timer runs.
    _probeTimer.start(probeIntervalMsec);
    if (_probe)
        _probe();
}

} // namespace SKV
