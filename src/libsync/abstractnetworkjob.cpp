// SPDX-License-Identifier: GPL-2.0-or-later
#include "abstractnetworkjob.h"

#include "accessmanager.h"

#include "account.h"
#include "asserts.h"
#include "creds/abstractcredentials.h"
#include "envvars.h"
#include "httplogger.h"
#include "protocolconstants.h"
#include "silentrequestguard.h"
#include "singlesendbody.h"
#include "utility.h"

#include <QHttpMultiPart>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QUrlQuery>
#include <QXmlStreamReader>

namespace SKV {

// Carries a server request through its life: sendRequest() sends it, adoptRequest() ties the reply
// to the job and its timer, and slotFinished() decides whether the job goes on or ends. A resend
// or a followed redirect replaces _reply, and the job then waits for the new reply to finish.
// Network activity restarts the inactivity timer; when it fires, the reply is aborted, which leads
// back to slotFinished(). The free functions at the end turn failed replies and XML error bodies
// into text.
Q_LOGGING_CATEGORY(lcNetworkJob, "corvane.sync.networkjob", QtInfoMsg)
Q_LOGGING_CATEGORY(lcEtagJob, "corvane.sync.networkjob.etag", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLsColJob, "corvane.sync.networkjob.lscol", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCheckServerJob, "corvane.sync.networkjob.checkserver", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPropfindJob, "corvane.sync.networkjob.propfind", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAvatarJob, "corvane.sync.networkjob.avatar", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMkColJob, "corvane.sync.networkjob.mkcol", QtInfoMsg)
Q_LOGGING_CATEGORY(lcProppatchJob, "corvane.sync.networkjob.proppatch", QtInfoMsg)
Q_LOGGING_CATEGORY(lcJsonApiJob, "corvane.sync.networkjob.jsonapi", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSimpleApiJob, "corvane.sync.networkjob.simpleapi", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDetermineAuthTypeJob, "corvane.sync.networkjob.determineauthtype", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSimpleFileJob, "corvane.sync.networkjob.simplefilejob", QtInfoMsg)

int AbstractNetworkJob::httpTimeout = EnvVars::prefixedInt(EnvVars::timeout);

namespace {
// Set on each adopted reply, so that code holding only the reply can find the timer and the job.
const char timerProperty[] = "timer";
const char jobProperty[] = "networkJob";

bool isSequential(const QIODevice *device)
{
    // A missing body counts as not sequential, so requests without one can be resent and
    // redirected.
    return device && device->isSequential();
}

Account::Route routeFor(bool transfer, bool fresh)
{
    // A fresh connection wins over the transfer route when a job asks for both.
    if (fresh)
        return Account::Route::Fresh;
    return transfer ? Account::Route::Transfer : Account::Route::Main;
}
} // namespace

AbstractNetworkJob::AbstractNetworkJob(const AccountPtr &account, const QString &path, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _path(path)
{
    SKV_ASSERT(account.data() != parent);

    _timer.setSingleShot(true);
    // The timer counts milliseconds: a time-out of 30 gives 30000. It is only set up here; start()
    // sets it running.
    _timer.setInterval((httpTimeout ? httpTimeout : Protocol::defaultHttpTimeoutSec) * 1000);
    connect(&_timer, &QTimer::timeout, this, &AbstractNetworkJob::slotTimeout);
    connect(this, &AbstractNetworkJob::networkActivity, this, &AbstractNetworkJob::resetTimeout);
    // This signal of the account also restarts the timer, so a job whose own reply is silent
    // doesn't time out while the signal keeps coming.
    if (_account)
        connect(_account.data(), &Account::propagatorNetworkActivity, this, &AbstractNetworkJob::resetTimeout);
}

AbstractNetworkJob::~AbstractNetworkJob()
{
    // _reply is a guarded pointer and doesn't delete its target, so the reply the job owns is
    // deleted here.
    setReply(nullptr);
}

void AbstractNetworkJob::setPath(const QString &path)
{
    _path = path;
}

void AbstractNetworkJob::setReply(QNetworkReply *reply)
{
    QNetworkReply *old = _reply;
    // The member changes before the old reply is deleted, so code that runs during the deletion
    // sees the new one. The argument must not be the reply already held, as that would be deleted.
    _reply = reply;
    delete old;
}

void AbstractNetworkJob::setIgnoreCredentialFailure(bool ignore)
{
    _ignoreCredentialFailure = ignore;
}

void AbstractNetworkJob::setFollowRedirects(bool follow)
{
    _followRedirects = follow;
}

void AbstractNetworkJob::setServerMayTakeLong()
{
    _serverMayTakeLong = true;
    // This covers a request already under way; adoptRequest() covers the later ones through the
    // flag.
    SilentRequestGuard::exempt(_reply);
}

void AbstractNetworkJob::setTimeout(qint64 msec)
{
    // QTimer::start() with a value also replaces the interval, so later resets and timeoutMsec()
    // use the new time. The value must fit in an int.
    _timer.start(static_cast<int>(msec));
}

void AbstractNetworkJob::resetTimeout()
{
    const int interval = _timer.interval();
    _timer.stop();
    // The full interval begins again: with 300 seconds and activity after 200, the job times out
    // 500 seconds after its start at the earliest. A stopped timer is started as well.
    _timer.start(interval);
}

int AbstractNetworkJob::maxRedirects() const
{
    return Protocol::maxRedirects;
}

QByteArray AbstractNetworkJob::responseTimestamp()
{
    return _responseTimestamp;
}

QByteArray AbstractNetworkJob::requestId()
{
    return _reply ? _reply->request().rawHeader(Protocol::requestIdHeader) : QByteArray();
}

QUrl AbstractNetworkJob::makeAccountUrl(const QString &relativePath) const
{
    return Utility::concatUrlPath(_account->url(), relativePath);
}

QUrl AbstractNetworkJob::makeDavUrl(const QString &relativePath) const
{
    return Utility::concatUrlPath(_account->davUrl(), relativePath);
}

QNetworkReply *AbstractNetworkJob::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *requestBody)
{
    QNetworkReply *reply = _account->sendRawRequest(verb, url, req, requestBody, routeFor(_transferRequest, _freshConnection));
    _requestBody = requestBody;
    // The new reply takes the body over before adoptRequest() deletes the previous reply. On a
    // resend the body is still a child of that previous reply and would be deleted with it.
    if (_requestBody && reply)
        _requestBody->setParent(reply);
    adoptRequest(reply);
    return reply;
}

QNetworkReply *AbstractNetworkJob::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &requestBody)
{
    QNetworkReply *reply = _account->sendRawRequest(verb, url, req, requestBody, routeFor(_transferRequest, _freshConnection));
    // Bytes leave no device to rewind. The pointer is cleared so that a later resend can't pick up
    // the device of an earlier request.
    _requestBody = nullptr;
    adoptRequest(reply);
    return reply;
}

QNetworkReply *AbstractNetworkJob::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *requestBody)
{
    QNetworkReply *reply = _account->sendRawRequest(verb, url, req, requestBody, routeFor(_transferRequest, _freshConnection));
    _requestBody = nullptr;
    adoptRequest(reply);
    return reply;
}

void AbstractNetworkJob::adoptRequest(QNetworkReply *reply)
{
    // Taken anew for each request, resends included, so that slotTimeout() passes on the mark that
    // belongs to the request that timed out.
    if (_account)
        _silenceMark = _account->serverSilence().mark();
    addTimer(reply);
    if (_serverMayTakeLong)
        SilentRequestGuard::exempt(reply);
    // This deletes the previous reply; callers of sendRequest() must not touch it afterwards.
    setReply(reply);
    setupConnections(reply);
    // The hook comes last: reply() already gives the new reply, and slots a subclass connects to
    // it here run after the job's own.
    newReplyHook(reply);
}

void AbstractNetworkJob::addTimer(QNetworkReply *reply)
{
    if (!reply)
        return;
    reply->setProperty(timerProperty, QVariant::fromValue(&_timer));
    reply->setProperty(jobProperty, QVariant::fromValue<QObject *>(this));
}

void AbstractNetworkJob::setupConnections(QNetworkReply *reply)
{
    if (!reply)
        return;
    connect(reply, &QNetworkReply::finished, this, &AbstractNetworkJob::slotFinished);
    connect(reply, &QNetworkReply::encrypted, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::sslErrors, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::metaDataChanged, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::downloadProgress, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::uploadProgress, this, &AbstractNetworkJob::networkActivity);
    // The manager outlives a single reply, so a resend through the same one would connect again;
    // the unique connection prevents doubles.
    connect(reply->manager(), &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &AbstractNetworkJob::networkActivity, Qt::UniqueConnection);
}

void AbstractNetworkJob::start()
{
    // The time runs even if no request is ever sent; onTimedOut() then deletes the job.
    _timer.start();

    const QUrl url = _account->url();
    // Built from scheme, host and path only, which keeps a user name, password or query of the
    // account URL out of the log.
    const QString displayUrl = QStringLiteral("%1://%2%3").arg(url.scheme(), url.host(), url.path());
    const QString parentName = parent() ? QString::fromLatin1(parent()->metaObject()->className()) : QString();
    qCInfo(lcNetworkJob) << metaObject()->className() << "created for" << displayUrl << "+" << HttpLogger::redactedPath(_path)
                         << parentName;
}

// Puts the body back to its first byte before another send, since the last one may have read it to
// the end or closed it. The guarded pointer is null when the device is already gone.
void AbstractNetworkJob::rewindRequestBody()
{
    if (!_requestBody)
        return;
    if (!_requestBody->isOpen())
        _requestBody->open(QIODevice::ReadOnly);
    if (auto singleSend = qobject_cast<SingleSendBody *>(_requestBody.data()))
        singleSend->rearm();
    _requestBody->seek(0);
}

bool AbstractNetworkJob::resendAfterHttp2Failure(QNetworkReply *reply, const QByteArray &verb)
{
    if (reply->error() != QNetworkReply::ContentReSendError
        || !reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool())
        return false;

    // A write that may have been carried out is not sent again: it could create a second object.
    if (verb.isEmpty() || isSequential(_requestBody) || SingleSendBody::isSingleSend(_requestBody)) {
        qCWarning(lcNetworkJob) << "Can't resend HTTP2 request, verb or body not suitable"
                                << HttpLogger::redactedUrl(reply->request().url())
                                << verb << _requestBody.data();
        return false;
    }
    // The count runs over the whole job, not per URL. With a limit of 3, the counts 0, 1 and 2
    // allow a resend and 3 ends them.
    if (_http2ResendCount >= Protocol::maxHttp2Resends) {
        qCWarning(lcNetworkJob) << "Not resending HTTP2 request, number of resends exhausted"
                                << HttpLogger::redactedUrl(reply->request().url())
                                << _http2ResendCount;
        return false;
    }

    qCInfo(lcNetworkJob) << "HTTP2 resending" << HttpLogger::redactedUrl(reply->request().url());
    _http2ResendCount++;
    // slotFinished() stopped the timer; without this the new request would have no time-out until
    // its first activity.
    resetTimeout();
    rewindRequestBody();
    // The URL and request are copies, so they stay valid when the old reply is deleted during this
    // call.
    sendRequest(verb, reply->request().url(), reply->request(), _requestBody.data());
    return true;
}

// False leaves the redirect reply as the job's final one, which slotFinished() then passes on to
// finished(). On true the old reply is deleted, and the caller must return at once.
bool AbstractNetworkJob::followRedirect(QNetworkReply *reply, const QByteArray &verb)
{
    const QUrl requestedUrl = reply->request().url();
    QUrl redirectUrl = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!_followRedirects || redirectUrl.isEmpty())
        return false;

    // A target such as "/login" takes its scheme and host from the requested URL, which the origin
    // and scheme checks below need.
    if (redirectUrl.isRelative())
        redirectUrl = requestedUrl.resolved(redirectUrl);

    if (reply->operation() == QNetworkAccessManager::PostOperation && requestedUrl.hasQuery() && !redirectUrl.hasQuery()
        && !_requestBody) {
        // This only warns; the redirect still goes through the checks below.
        qCWarning(lcNetworkJob) << "Redirecting a POST request with an implicit body loses that body";
    }

    // A secret in the body (a token, a password) would be sent again as it is: only to the same origin.
    if (AccessManager::carriesSecret(reply->request()) && !AccessManager::isSameOrigin(requestedUrl, redirectUrl)) {
        qCWarning(lcNetworkJob) << this << "Not following a redirect of a request with a secret to another origin:"
                                << HttpLogger::redactedUrl(requestedUrl) << HttpLogger::redactedUrl(redirectUrl);
        return false;
    }
    // Applies to requests without a secret too: their contents would otherwise travel unencrypted.
    if (requestedUrl.scheme() == QLatin1String("https") && redirectUrl.scheme() == QLatin1String("http")) {
        qCWarning(lcNetworkJob) << this << "HTTPS->HTTP downgrade detected!";
        return false;
    }
    // With maxRedirects() at 10, nine redirects are followed: at a count of 8 the sum is 9 and
    // passes, at 9 it is 10 and stops. A target equal to the requested URL is refused at once.
    if (requestedUrl == redirectUrl || _redirectCount + 1 >= maxRedirects()) {
        qCWarning(lcNetworkJob) << this << "Redirect loop detected!";
        return false;
    }
    // A sequential device can't go back to its start, so its data can't be sent a second time.
    if (isSequential(_requestBody)) {
        qCWarning(lcNetworkJob) << this << "cannot redirect request with sequential body";
        return false;
    }
    if (verb.isEmpty()) {
        qCWarning(lcNetworkJob) << this << "cannot redirect request: could not detect original verb";
        return false;
    }

    // Sent before anything changes, with a count of 0 for the first redirect. A slot may call
    // setFollowRedirects(false) to stop this one, which is why the flag is tested again.
    Q_EMIT redirected(reply, redirectUrl, _redirectCount);
    if (!_followRedirects)
        return false;

    _redirectCount++;
    qCInfo(lcNetworkJob) << "Redirecting" << verb << HttpLogger::redactedUrl(requestedUrl)
                         << HttpLogger::redactedUrl(redirectUrl);
    resetTimeout();
    rewindRequestBody();
    // The original verb, headers and body go to the new address, whichever redirect status the
    // server used.
    sendRequest(verb, redirectUrl, reply->request(), _requestBody.data());
    return true;
}

void AbstractNetworkJob::slotFinished()
{
    // Keeps the time-out from firing while the reply is handled; the paths that send again restart
    // it.
    _timer.stop();

    QNetworkReply *reply = _reply;
    // Ignores the signal of a reply that has been replaced, and a direct call, where sender() is
    // null.
    if (!reply || sender() != reply)
        return;
    // A status code proves that the server answered, even with an error such as 500; a failed
    // connection has none.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        _account->serverSilence().answered();

    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        qCWarning(lcNetworkJob) << "SslHandshakeFailedError: " << errorString()
                                << " : can be caused by a webserver wanting SSL client certificates";
    }

    const QByteArray verb = HttpLogger::requestVerb(*reply);
    // Comes before the error handling, so a failure cured by a resend is not reported through
    // networkError().
    if (resendAfterHttp2Failure(reply, verb))
        return;

    if (reply->error() != QNetworkReply::NoError) {
        // On true the credentials have taken the failure over, and neither the signal nor
        // finished() follows for this reply.
        if (_account->credentials() && _account->credentials()->retryIfNeeded(this))
            return;

        // Ignoring a credential failure silences only the log here; networkError() is still
        // emitted.
        if (!_ignoreCredentialFailure || reply->error() != QNetworkReply::AuthenticationRequiredError) {
            qCWarning(lcNetworkJob) << reply->error() << errorString()
                                    << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (reply->error() == QNetworkReply::ProxyAuthenticationRequiredError)
                qCWarning(lcNetworkJob) << reply->rawHeader("Proxy-Authenticate");
        }
        Q_EMIT networkError(reply);
    }

    // Read before followRedirect(), which may delete the reply.
    _responseTimestamp = reply->rawHeader("Date");

    if (followRedirect(reply, verb))
        return;

    // Another host that refuses a redirected request says nothing about the account's login.
    AbstractCredentials *creds = _account->credentials();
    // stillValid() is asked only about replies from the credentials' own origin, and a job that
    // ignores credential failures never invalidates the login here.
    if (creds && AccessManager::isFromCredentialsOrigin(reply) && !creds->stillValid(reply) && !_ignoreCredentialFailure)
        _account->handleInvalidCredentials();

    if (finished()) {
        qCDebug(lcNetworkJob) << "Network job" << metaObject()->className() << "finished for" << HttpLogger::redactedPath(path());
        // Deferred, because this slot still runs inside a signal of the reply that the job owns.
        deleteLater();
    }
}

void AbstractNetworkJob::slotTimeout()
{
    // Set before the abort, which emits finished() while it runs: errorString() must already
    // report a time-out then.
    _timedout = true;
    qCWarning(lcNetworkJob) << "Network job timeout" << (_reply ? HttpLogger::redactedUrl(_reply->request().url()) : HttpLogger::redactedPath(path()));
    // Done while the reply still exists, since requestId() reads the identifier from its request.
    if (_account && _reply)
        _account->serverSilence().timedOut(requestId(), _silenceMark);
    onTimedOut();
}

void AbstractNetworkJob::onTimedOut()
{
    // The abort leads through slotFinished() to the normal end of the job. Without a reply no such
    // signal would come, so the job is deleted directly.
    if (_reply)
        _reply->abort();
    else
        deleteLater();
}

bool AbstractNetworkJob::timeOutNow(QNetworkReply *reply)
{
    auto job = qobject_cast<AbstractNetworkJob *>(reply->property(jobProperty).value<QObject *>());
    // The reply has no job, or its job has moved on to another reply. The abort is queued, so no
    // slot runs inside the caller.
    if (!job || job->_reply != reply) {
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        return true;
    }
    if (!job->_timer.isActive())
        return false;
    const QPointer<QNetworkReply> guarded(reply);
    // By the time this runs the reply may be deleted, replaced or finished, so all three are
    // checked. With the job as context, the call is dropped if the job is deleted first.
    QMetaObject::invokeMethod(
        job,
        [job, guarded] {
            if (guarded && job->_reply == guarded && !guarded->isFinished()) {
                // Stopped by hand, so that the timer can't report a second time-out for the same
                // reply.
                job->_timer.stop();
                job->slotTimeout();
            }
        },
        Qt::QueuedConnection);
    return true;
}

bool AbstractNetworkJob::isTimeoutPaused(const QNetworkReply *reply)
{
    auto job = qobject_cast<AbstractNetworkJob *>(reply->property(jobProperty).value<QObject *>());
    // There is no separate flag for a pause: a stopped timer on the job's current reply counts as
    // one.
    return job && job->_reply == reply && !job->_timer.isActive();
}

void AbstractNetworkJob::retry()
{
    ENFORCE(_reply);
    // A copy, because sendRequest() deletes the reply it comes from.
    QNetworkRequest req = _reply->request();
    const QUrl requestedUrl = req.url();
    const QByteArray verb = HttpLogger::requestVerb(*_reply);
    qCInfo(lcNetworkJob) << "Restarting" << verb << HttpLogger::redactedUrl(requestedUrl);
    resetTimeout();
    rewindRequestBody();
    // The jar adds the current cookies again; a stale header must not go out.
    req.setRawHeader("cookie", QByteArray());
    // A retry leaves the redirect and HTTP/2 counts as they are, so their limits hold for the job
    // as a whole.
    sendRequest(verb, requestedUrl, req, _requestBody.data());
}

QString AbstractNetworkJob::errorString() const
{
    // The time-out texts come first, because an aborted reply would only say that the operation
    // was cancelled.
    if (_timedout && SilentRequestGuard::wasCutForSilence(_reply))
        return tr("No answer from the server within %1 s; it is asked again with more time")
            .arg(SilentRequestGuard::silenceMsec / 1000);
    if (_timedout)
        return tr("Connection timed out");
    if (!_reply)
        return tr("Unknown error: network reply was deleted");
    // Text placed in this header replaces the network layer's own, and errorStringParsingBody()
    // adds nothing to it.
    if (_reply->hasRawHeader(Protocol::errorStringHeader))
        return QString::fromUtf8(_reply->rawHeader(Protocol::errorStringHeader));
    return networkReplyErrorString(*_reply);
}

QString AbstractNetworkJob::errorStringParsingBody(QByteArray *body)
{
    const QString base = errorString();
    if (base.isEmpty() || !_reply)
        return QString();

    // Reading empties the reply, so a caller that needs the body must take it through the
    // parameter. It stays untouched on the early return above.
    const QByteArray replyBody = _reply->readAll();
    if (body)
        *body = replyBody;

    const QString message = extractErrorMessage(replyBody);
    if (!message.isEmpty() && !_reply->hasRawHeader(Protocol::errorStringHeader))
        return QStringLiteral("%1 (%2)").arg(base, message);
    return base;
}

QString AbstractNetworkJob::errorStringParsingBodyException(const QByteArray &body) const
{
    return extractException(body);
}

QString AbstractNetworkJob::replyStatusString()
{
    SKV_ASSERT(reply());
    if (reply() && reply()->error() == QNetworkReply::NoError)
        return QStringLiteral("OK");
    // A missing reply counts as value 0, which is NoError. A status 404 gives
    // "ContentNotFoundError" followed by the error text.
    const QString enumName = QString::fromLatin1(
        QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply() ? reply()->error() : 0));
    return QStringLiteral("%1 %2").arg(enumName, errorString());
}

NetworkJobTimeoutPauser::NetworkJobTimeoutPauser(QNetworkReply *reply)
{
    if (!reply)
        return;
    _timer = reply->property(timerProperty).value<QTimer *>();
    if (_timer)
        _timer->stop();
}

NetworkJobTimeoutPauser::~NetworkJobTimeoutPauser()
{
    // The guarded pointer is null if the job was deleted during the pause, and then nothing
    // restarts.
    if (_timer)
        _timer->start();
}

QString networkReplyErrorString(const QNetworkReply &reply)
{
    // The network layer's text may quote the URL, and with it a folder's lock token.
    QString base = reply.errorString();
    const QUrl url = reply.request().url();
    const QString secrets[] = {QUrlQuery(url).queryItemValue(QString::fromLatin1(Protocol::e2eTokenHeader)),
                               HttpLogger::pathSecret(url.path(QUrl::FullyEncoded))};
    // Secrets are removed before any text is returned, so both results below are free of these two
    // values.
    for (const QString &secret : secrets) {
        if (!secret.isEmpty())
            base.replace(secret, QStringLiteral("[redacted]"));
    }
    const int httpStatus = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString httpReason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();

    // The server's answer is quoted only if the network text contains its reason phrase. For 404
    // with "Not Found" the result begins: Server replied "404 Not Found" to. Without a status, or
    // with a more specific network text, that text is kept.
    if (httpReason.isEmpty() || httpStatus == 0 || !base.contains(httpReason))
        return base;

    // All values go into one arg() call, so a "%20" in the URL is not taken for a placeholder.
    return AbstractNetworkJob::tr("Server replied \"%1 %2\" to \"%3 %4\"")
        .arg(QString::number(httpStatus), httpReason, QString::fromLatin1(HttpLogger::requestVerb(reply)),
             HttpLogger::redactedUrl(reply.request().url()));
}

namespace {
// Positions the reader on the root element; true when it is the server's "error" element.
bool readErrorRoot(QXmlStreamReader &reader)
{
    // An empty or malformed body puts the reader at its end with an error, so the loop stops and
    // the result is false.
    while (!reader.atEnd() && !reader.isStartElement())
        reader.readNext();
    return reader.isStartElement() && reader.name() == QLatin1String("error");
}
} // namespace

QString extractErrorMessage(const QByteArray &errorResponse)
{
    QXmlStreamReader reader(errorResponse);
    if (!readErrorRoot(reader))
        return QString();

    QString exception;
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        if (reader.name() == QLatin1String("message")) {
            const QString message = reader.readElementText();
            if (!message.isEmpty())
                return message;
        } else if (reader.name() == QLatin1String("exception")) {
            // Kept only as a fallback, as a message may still follow. An exception "Forbidden" and
            // then a message "Quota exceeded" give the message; an empty message leaves
            // "Forbidden".
            exception = reader.readElementText();
        }
    }
    return exception;
}

QString extractException(const QByteArray &errorResponse)
{
    QXmlStreamReader reader(errorResponse);
    if (!readErrorRoot(reader))
        return QString();

    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        // The first exception element decides, even when it is empty.
        if (reader.isStartElement() && reader.name() == QLatin1String("exception"))
            return reader.readElementText();
    }
    return QString();
}

QString errorMessage(const QString &baseError, const QByteArray &body)
{
    const QString message = extractErrorMessage(body);
    if (message.isEmpty())
        return baseError;
    // "Upload failed" with the message "Quota exceeded" becomes "Upload failed (Quota exceeded)".
    // The base text is joined on outside arg(), so percent signs in it stay as they are.
    return baseError + QStringLiteral(" (%1)").arg(message);
}

} // namespace SKV
