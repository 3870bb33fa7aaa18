// SPDX-License-Identifier: GPL-2.0-or-later
#include "flow2auth.h"

#include "accessmanager.h"
#include "account.h"
#include "apppasswordrevocation.h"
#include "clock.h"
#include "configfile.h"
#include "guiutility.h"
#include "loginlog.h"
#include "protocolconstants.h"
#include "simplenetworkjob.h"
#include "systray.h"
#include "utility.h"
#include "webflowcredentials.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUrlQuery>

namespace SKV {

// Logs a user in through the browser. fetchNewToken() asks the server for a login link and a poll
// token, and onTokenReply() stores them and opens or copies the link. From then on a timer counts
// down the seconds to the next poll, and onPollReply() starts the countdown again, refuses the
// login or hands over the app password. _isBusy is set while a request is out and keeps ticks and
// calls from overlapping; _hasToken allows polling once a token is stored.
Q_LOGGING_CATEGORY(lcFlow2auth, "corvane.sync.credentials.flow2auth", QtInfoMsg)

namespace {
// One tick lowers _secondsLeft by one, so it has to stay at one second for the countdown to show
// seconds.
constexpr auto pollTick = std::chrono::milliseconds(1000);

// Sends a POST with the body; the job's time-out is at most the login flow's.
SimpleNetworkJob *post(Account *account, const QUrl &url, QNetworkRequest request, const QByteArray &data)
{
    auto *body = new QBuffer;
    body->setData(data);
    SimpleNetworkJob *job = account->sendRequest("POST", url, request, body);
    // The buffer has to outlive this function because the request reads from it later. Owned by
    // the job, it goes when the job goes.
    body->setParent(job);
    // Only shortens: a job whose own time-out is already lower keeps it.
    job->setTimeout(qMin<qint64>(Protocol::loginFlowTimeoutMsec, job->timeoutMsec()));
    return job;
}
} // namespace

Flow2Auth::Flow2Auth(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _pollTimer(Clock::instance()->createTimer(this))
{
    _pollTimer->setInterval(pollTick);
    connect(_pollTimer, &Timer::timeout, this, &Flow2Auth::slotPollTimerTimeout);
}

Flow2Auth::~Flow2Auth() = default;

// Picks the most telling cause first. The order matters because several can hold at once: a failed
// request often has an empty body, which fails to parse as well, and the user should then read
// about the network error and not about JSON.
QString Flow2Auth::failureReason(const QJsonObject &json, QNetworkReply *reply, const QJsonParseError &parseError)
{
    const QString serverError = json.value(QStringLiteral("error")).toString();
    // The message is HTML, so text that comes from the server is escaped and cannot add markup of
    // its own.
    if (!serverError.isEmpty())
        return tr("Error returned from the server: <em>%1</em>").arg(Utility::escape(serverError));
    const QUrl refused = AccessManager::refusedRedirectTarget(reply);
    if (!refused.isEmpty())
        return refusedRedirectText(refused);
    if (reply->error() != QNetworkReply::NoError)
        return tr("There was an error accessing the \"token\" endpoint: <br><em>%1</em>").arg(Utility::escape(reply->errorString()));
    if (parseError.error != QJsonParseError::NoError)
        return tr("Could not parse the JSON returned from the server: <br><em>%1</em>").arg(parseError.errorString());
    // Reached when the request and the JSON are both fine but a value is absent, for instance a
    // reply without "login".
    return tr("The reply from the server did not contain all expected fields");
}

void Flow2Auth::fetchNewToken(TokenAction action)
{
    if (_isBusy)
        return;
    _isBusy = true;
    // The timer may still run from an earlier link. Without this, its ticks could poll with the
    // old token once the new reply has cleared _isBusy.
    _hasToken = false;
    Q_EMIT statusChanged(FetchToken, 0);

    const QUrl url = Utility::concatUrlPath(QUrl(_account->url().toString()), QLatin1String(Protocol::loginFlowV2Path));
    // Remembered for the whole login: when the account's address uses https, the poll endpoint and
    // the server address in the later replies must use it too. A plain http account sets no such
    // demand.
    _enforceHttps = url.scheme() == QLatin1String("https");

    QNetworkRequest request;
    request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    request.setHeader(QNetworkRequest::UserAgentHeader, Utility::friendlyUserAgentString());
    SimpleNetworkJob *job = post(_account, url, request, QByteArray());
    // The action travels in the lambda, since the reply does not tell whether the link is to be
    // opened or copied.
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this, action](QNetworkReply *reply) { onTokenReply(reply, action); });
}

void Flow2Auth::onTokenReply(QNetworkReply *reply, TokenAction action)
{
    QJsonParseError parseError;
    const QJsonObject json = QJsonDocument::fromJson(reply->readAll(), &parseError).object();
    QString pollToken, pollEndpoint, loginUrl;
    if (reply->error() == QNetworkReply::NoError && parseError.error == QJsonParseError::NoError && !json.isEmpty()) {
        const QJsonObject poll = json.value(QStringLiteral("poll")).toObject();
        pollToken = poll.value(QStringLiteral("token")).toString();
        pollEndpoint = poll.value(QStringLiteral("endpoint")).toString();
        // A missing endpoint has no scheme, so on an https account it ends here and not in the
        // check for missing fields below.
        if (_enforceHttps && QUrl(pollEndpoint).scheme() != QLatin1String("https")) {
            qCWarning(lcFlow2auth) << "Can not poll endpoint because the returned url" << pollEndpoint << "does not start with https";
            // Stays busy: this object sends nothing more.
            Q_EMIT result(Error, tr("The polling URL does not start with HTTPS despite the login URL started with HTTPS. "
                                    "Login will not be possible because this might be a security issue. Please contact your administrator."));
            return;
        }
        loginUrl = json.value(QStringLiteral("login")).toString();
    }

    // The strings stay empty unless the block above filled them, so this one test covers a failed
    // request, bad JSON and an absent field.
    if (reply->error() != QNetworkReply::NoError || parseError.error != QJsonParseError::NoError || json.isEmpty()
        || pollToken.isEmpty() || pollEndpoint.isEmpty() || loginUrl.isEmpty()) {
        const QString reason = failureReason(json, reply, parseError);
        qCWarning(lcFlow2auth).noquote() << "Error when getting the loginUrl" << maskedForLog(json) << reason;
        Q_EMIT result(Error, reason);
        // A timer left over from an earlier link has nothing to poll for now. Clearing _isBusy
        // lets fetchNewToken() be called again.
        _pollTimer->stop();
        _isBusy = false;
        return;
    }

    _loginUrl = QUrl(loginUrl);
    _pollToken = pollToken;
    _pollEndpoint = pollEndpoint;

    const auto interval = ConfigFile().remotePollInterval();
    qCInfo(lcFlow2auth) << "setting remote poll timer interval to" << interval.count() << "msec";
    // Whole seconds, rounded down: 30500 msec give 30. With 3000 msec the status shows 3, the next
    // two ticks show 2 and 1, and the third tick polls.
    _secondsInterval = interval.count() / 1000;
    _secondsLeft = _secondsInterval;
    Q_EMIT statusChanged(PollCountdown, int(_secondsLeft));
    if (!_pollTimer->isActive())
        _pollTimer->start();

    if (action == OpenBrowserAction) {
        // Polling goes on: a link copied by hand still completes the login.
        if (!Utility::openBrowser(_loginUrl))
            Q_EMIT result(NotSupported);
    } else {
        // The encoded form is plain ASCII, so the conversion from Latin-1 loses nothing.
        QGuiApplication::clipboard()->setText(QString::fromLatin1(_loginUrl.toEncoded()));
        Q_EMIT statusChanged(LinkCopied, 0);
    }
    // Released only after the signals above, so a receiver that calls slotPollNow() or
    // fetchNewToken() from its handler is turned away.
    _isBusy = false;
    _hasToken = true;
}

void Flow2Auth::slotPollTimerTimeout()
{
    // Ticks during a request are dropped, so the countdown stands still until the reply has been
    // handled.
    if (_isBusy || !_hasToken)
        return;
    _isBusy = true;
    --_secondsLeft;
    if (_secondsLeft > 0) {
        Q_EMIT statusChanged(PollCountdown, int(_secondsLeft));
        _isBusy = false;
        return;
    }
    // From here _isBusy stays set until onPollReply() clears it, which keeps a second poll from
    // starting while this one is out.
    Q_EMIT statusChanged(PollNow, 0);

    QNetworkRequest request;
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    // With the poll token, whoever gets this request can collect the new app password.
    request.setAttribute(AccessManager::CarriesSecretAttribute, true);
    const QUrlQuery form(QStringLiteral("token=%1").arg(_pollToken));
    SimpleNetworkJob *job = post(_account, QUrl(_pollEndpoint), request, form.query(QUrl::FullyEncoded).toLatin1());
    connect(job, &SimpleNetworkJob::finishedSignal, this, &Flow2Auth::onPollReply);
}

bool Flow2Auth::isForeignServer(const QUrl &server) const
{
    // An account without an id may end up on whatever host the server names; one with an id has to
    // stay on its host. Upper and lower case count as equal, and port and path are not compared.
    return !_account->id().isEmpty() && server.host().compare(_account->url().host(), Qt::CaseInsensitive) != 0;
}

void Flow2Auth::onPollReply(QNetworkReply *reply)
{
    QJsonParseError parseError;
    const QJsonObject json = QJsonDocument::fromJson(reply->readAll(), &parseError).object();
    QUrl serverUrl;
    QString loginName, appPassword;
    if (reply->error() == QNetworkReply::NoError && parseError.error == QJsonParseError::NoError && !json.isEmpty()) {
        serverUrl = QUrl(json.value(QStringLiteral("server")).toString());
        if (_enforceHttps && serverUrl.scheme() != QLatin1String("https")) {
            qCWarning(lcFlow2auth) << "Returned server url" << serverUrl << "does not start with https";
            revokeRefusedLogin(json);
            Q_EMIT result(Error, tr("The returned server URL does not start with HTTPS despite the login URL started with HTTPS. "
                                    "Login will not be possible because this might be a security issue. Please contact your administrator."));
            // _isBusy is left set, so later ticks, slotPollNow() and fetchNewToken() all return at
            // once and this object makes no further attempt.
            return;
        }
        // An empty address is passed on to the check for missing fields, which gives the fitting
        // message.
        if (!serverUrl.isEmpty() && isForeignServer(serverUrl)) {
            qCWarning(lcFlow2auth) << "Returned server url" << serverUrl << "is not on the account's host";
            _pollTimer->stop();
            revokeRefusedLogin(json);
            Q_EMIT result(Error, tr("The returned server URL does not match the account's server. "
                                    "Login will not be possible because this might be a security issue. Please contact your administrator."));
            return;
        }
        loginName = json.value(QStringLiteral("loginName")).toString();
        appPassword = json.value(QStringLiteral("appPassword")).toString();
    }

    if (reply->error() != QNetworkReply::NoError || parseError.error != QJsonParseError::NoError || json.isEmpty()
        || serverUrl.isEmpty() || loginName.isEmpty() || appPassword.isEmpty()) {
        const QString reason = failureReason(json, reply, parseError);
        qCDebug(lcFlow2auth).noquote() << "Error when polling for the appPassword" << maskedForLog(json) << reason;
        // The server answers 404 until the user has logged in with the browser.
        if (reply->error() != QNetworkReply::ContentNotFoundError)
            Q_EMIT result(Error, reason);
        // The token is kept and the timer still runs, so the next poll follows after a full
        // interval, also after an error that was reported.
        _secondsLeft = _secondsInterval;
        _isBusy = false;
        return;
    }

    _pollTimer->stop();
    qCInfo(lcFlow2auth) << "Success getting the appPassword for user: " << loginName << ", server: " << serverUrl;
    // Set before the signal, so a receiver of LoggedIn already finds the account at the address
    // the server named. A refused reply returns earlier and leaves the address as it was.
    _account->setUrl(serverUrl);
    Q_EMIT result(LoggedIn, QString(), loginName, appPassword);

    // The login is complete. With the token gone and _hasToken false, polling stays off until
    // fetchNewToken() gets a new link.
    _loginUrl.clear();
    _pollToken.clear();
    _pollEndpoint.clear();
    _isBusy = false;
    _hasToken = false;
}

void Flow2Auth::revokeRefusedLogin(const QJsonObject &json)
{
    const QString loginName = json.value(QStringLiteral("loginName")).toString();
    const QString appPassword = json.value(QStringLiteral("appPassword")).toString();
    // Without both values there is no login to revoke, as with a reply that lacks its server
    // address and its login data alike.
    if (loginName.isEmpty() || appPassword.isEmpty())
        return;
    // The server issued that app password for this login; refused here, it must not stay valid.
    // It goes back to the server that answered the poll, never to the address the reply named.
    const QString accountName = _account->displayName();
    // The answer may come after this object is gone, so the lambda holds copies of the two names
    // and does not capture this.
    AppPasswordRevocation::revokeUnkeptLogin(_account->sharedFromThis(), new WebFlowCredentials(loginName, appPassword),
                                             [loginName, accountName](const QString &reason) {
        qCWarning(lcFlow2auth).noquote() << "The app password of a refused login could not be revoked:" << reason;
        Q_EMIT Systray::instance()->showErrorMessageDialog(
            tr("The login as %1 for %2 was refused, but its app password could not be revoked on the server: %3. "
               "It may still give access to the files of %1; revoke it in the security settings of the server's web interface.")
                .arg(loginName, accountName, reason));
    });
}

void Flow2Auth::slotPollNow()
{
    if (_isBusy || !_hasToken)
        return;
    // The tick handler lowers this to 0 and so polls at once, without a countdown status in
    // between.
    _secondsLeft = 1;
    slotPollTimerTimeout();
}

} // namespace SKV
