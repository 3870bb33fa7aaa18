// SPDX-License-Identifier: GPL-2.0-or-later
#include "determineauthtypejob.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "creds/httpcredentials.h"
#include "jsonapijob.h"
#include "protocolconstants.h"
#include "simplenetworkjob.h"

#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace SKV {

// Sends three probes at once, lets each handler store its own verdict and done flag, and combines
// the verdicts when the last one is in. The answers may come in any order, because every handler
// ends in checkAllDone(), which returns until the three flags are set. One object serves one run:
// flags and verdicts are not reset, and the object deletes itself after reporting.
DetermineAuthTypeJob::DetermineAuthTypeJob(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

void DetermineAuthTypeJob::start()
{
    qCInfo(lcDetermineAuthTypeJob) << "Determining auth type for" << _account->davUrl();

    // No login on the probes, but not Qt's "Manual" reuse either: a request marked so carries no
    // proxy credentials, and a 407 to it makes Qt forget them for that connection, so the login
    // sent next through a proxy that wants them fails.
    QNetworkRequest request;
    request.setAttribute(HttpCredentials::NoCredentialsAttribute, true);

    auto getJob = _account->sendRequest("GET", _account->url(), request);
    auto propfindJob = _account->sendRequest("PROPFIND", _account->davUrl(), request);
    auto capabilitiesJob = new JsonApiJob(_account, QLatin1String(Protocol::ocsCapabilitiesPath), this);
    // The capabilities are public; this probe carries no login either.
    capabilitiesJob->request().setAttribute(HttpCredentials::NoCredentialsAttribute, true);
    for (AbstractNetworkJob *job : { static_cast<AbstractNetworkJob *>(getJob), static_cast<AbstractNetworkJob *>(propfindJob),
             static_cast<AbstractNetworkJob *>(capabilitiesJob) }) {
        job->setTimeout(Protocol::authTypeProbeTimeoutMsec);
        // A 401 is an expected answer to a probe without a login, so it must not count as a
        // failure of the account's credentials.
        job->setIgnoreCredentialFailure(true);
    }

    connect(getJob, &SimpleNetworkJob::finishedSignal, this, [this](QNetworkReply *reply) {
        const QByteArray challenge = reply->rawHeader("WWW-Authenticate");
        const bool challenged = reply->error() == QNetworkReply::AuthenticationRequiredError
            && (challenge.startsWith("Basic") || challenge.startsWith("Bearer"));
        // LoginFlowV2 here just means that the root page did not ask for a login; checkAllDone()
        // tests this verdict for Basic alone.
        _resultGet = challenged ? Basic : LoginFlowV2;
        _getDone = true;
        checkAllDone();
    });
    connect(propfindJob, &SimpleNetworkJob::finishedSignal, this, [this](QNetworkReply *reply) {
        const QByteArray challenge = reply->rawHeader("WWW-Authenticate").toLower();
        // The header was lower-cased, so the spelling of the scheme does not matter, and
        // contains() also finds it behind another one, as in "Basic realm=x, Bearer realm=y".
        if (challenge.contains("bearer ")) {
            _resultPropfind = OAuth;
        } else {
            _resultPropfind = Basic;
            if (challenge.isEmpty())
                qCWarning(lcDetermineAuthTypeJob) << "Did not receive WWW-Authenticate reply to auth-test PROPFIND";
            else
                qCWarning(lcDetermineAuthTypeJob) << "Unknown WWW-Authenticate reply to auth-test PROPFIND:" << challenge;
        }
        _propfindDone = true;
        checkAllDone();
    });
    connect(capabilitiesJob, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        // Of this probe's verdicts only WebViewFlow changes the outcome, so a failed capabilities
        // request leaves the decision to the other probes and the version.
        _resultOldFlow = Basic;
        if (statusCode == Protocol::ocsV2Ok) {
            _resultOldFlow = LoginFlowV2;
            const QJsonValue globalScale = json.object()
                                               .value(QStringLiteral("ocs"))
                                               .toObject()
                                               .value(QStringLiteral("data"))
                                               .toObject()
                                               .value(QStringLiteral("capabilities"))
                                               .toObject()
                                               .value(QStringLiteral("globalscale"));
            // A missing desktoplogin reads as 0, so it takes an explicit 1 to select WebViewFlow.
            if (!globalScale.isUndefined() && globalScale.toObject().value(QStringLiteral("desktoplogin")).toInt() == 1)
                _resultOldFlow = WebViewFlow;
        }
        _oldFlowDone = true;
        checkAllDone();
    });
    capabilitiesJob->start();
}

void DetermineAuthTypeJob::checkAllDone()
{
    if (!_getDone || !_propfindDone || !_oldFlowDone)
        return;

    // Later tests override earlier ones, so their order is the precedence. Version 10 keeps the
    // PROPFIND verdict, 13 gets WebViewFlow and 17 passes both version tests to end at
    // LoginFlowV2; after that the globalscale wish wins over the version, and a login challenge at
    // the root wins over everything.
    AuthType result = _resultPropfind;
    if (_account->serverVersionInt() >= Account::makeServerVersion(12, 0, 0))
        result = WebViewFlow;
    if (_account->serverVersionInt() >= Account::makeServerVersion(16, 0, 0))
        result = LoginFlowV2;
    if (_resultOldFlow == WebViewFlow)
        result = WebViewFlow;
    if (_resultGet == Basic)
        result = Basic;

    qCInfo(lcDetermineAuthTypeJob) << "Auth type for" << _account->davUrl() << "is" << result;
    Q_EMIT authType(result);
    // Deferred because this runs inside a probe's signal handler that still uses the object.
    deleteLater();
}

} // namespace SKV
