// SPDX-License-Identifier: GPL-2.0-or-later
#include "silentrequestguard.h"

#include "abstractnetworkjob.h"
#include "httplogger.h"
#include "protocolconstants.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QNetworkReply>

#include <algorithm>
#include <limits>

namespace SKV {

Q_LOGGING_CATEGORY(lcSilentRequests, "corvane.sync.silentrequests", QtInfoMsg)

int SilentRequestGuard::silenceMsec = Protocol::silentRequestMsec;

namespace {
const char quietSinceProperty[] = "silentRequestQuietSince";
const char answersBeforeProperty[] = "silentRequestAnswersBefore"; // the account's answers when it went quiet
const char answeredProperty[] = "silentRequestAnswered";
const char exemptProperty[] = "silentRequestExempt";

qint64 nowMsec()
{
    return QDeadlineTimer::current().deadline();
}
} // namespace

SilentRequestGuard::SilentRequestGuard(QObject *parent)
    : QObject(parent)
{
    _lookTimer.setSingleShot(true);
    connect(&_lookTimer, &QTimer::timeout, this, &SilentRequestGuard::look);
}

void SilentRequestGuard::exempt(QNetworkReply *reply)
{
    if (reply)
        reply->setProperty(exemptProperty, true);
}

void SilentRequestGuard::track(QNetworkReply *reply)
{
    if (!reply)
        return;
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
    const auto answered = [this, reply] {
        if (reply->property(answeredProperty).toBool())
            return;
        reply->setProperty(answeredProperty, true);
        _replies.removeOne(reply);
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            noteAnswer();
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, answered);
    connect(reply, &QNetworkReply::finished, this, answered);
    _replies.append(reply);
    if (!_lookTimer.isActive())
        _lookTimer.start(silenceMsec);
}

void SilentRequestGuard::noteAnswer()
{
    ++_answers;
    if (_waitingForAnswer) {
        _waitingForAnswer = false;
        _lookTimer.start(0);
    }
}

void SilentRequestGuard::look()
{
    const qint64 now = nowMsec();
    qint64 nextLook = std::numeric_limits<qint64>::max();
    _replies.removeAll(nullptr);
    const auto replies = _replies;
    for (QNetworkReply *reply : replies) {
        if (reply->isFinished() || reply->property(answeredProperty).toBool() || reply->property(exemptProperty).toBool()) {
            _replies.removeOne(reply);
            continue;
        }
        const qint64 quietSince = reply->property(quietSinceProperty).toLongLong();
        const qint64 silentFor = now - quietSince;
        if (silentFor < silenceMsec) {
            nextLook = std::min(nextLook, silenceMsec - silentFor);
            continue;
        }
        // Only an answer the server gave while this one stayed silent shows its connection dead;
        // a server that answers nothing at all is left to the time-outs.
        if (reply->property(answersBeforeProperty).toULongLong() == _answers) {
            _waitingForAnswer = true;
            continue;
        }
        // A job whose timer is paused waits for the user, not for the network.
        if (!AbstractNetworkJob::timeOutNow(reply)) {
            nextLook = std::min<qint64>(nextLook, silenceMsec);
            continue;
        }
        _replies.removeOne(reply);
        qCWarning(lcSilentRequests) << "No answer for" << silentFor << "ms while the server answered others:"
                                    << HttpLogger::requestVerb(*reply) << HttpLogger::redactedUrl(reply->request().url());
    }
    if (nextLook != std::numeric_limits<qint64>::max())
        _lookTimer.start(int(nextLook));
    if (_waitingForAnswer && _probe && _probedAt != _answers) {
        _probedAt = _answers;
        _probe();
    }
}

} // namespace SKV
