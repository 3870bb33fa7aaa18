// SPDX-License-Identifier: GPL-2.0-or-later
#include "httpcredentialsgui.h"

#include "account.h"
#include "clock.h"
#include "determineauthtypejob.h"
#include "protocolconstants.h"
#include "simplenetworkjob.h"
#include "theme.h"
#include "userprompt.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QNetworkReply>

#include <utility>

namespace SKV {

// Renews the login of a password or OAuth2 account by asking the user. The question first goes
// either straight towards the browser login or through a probe of the server that picks between
// that and the password dialog. The browser login reports to asyncAuthResult(), which falls back
// to the dialog when such a login cannot be run. Both ways put their secret into _password, set
// _ready and call persist() before asked() goes out; after a failed browser login or a cancelled
// dialog, asked() goes out with these fields unchanged.
Q_LOGGING_CATEGORY(lcHttpCredentialsGui, "corvane.sync.credentials.http.gui", QtInfoMsg)

namespace {
constexpr auto askDelay = std::chrono::milliseconds(100);
constexpr int httpNotFound = 404;
}

HttpCredentialsGui::HttpCredentialsGui() = default;

HttpCredentialsGui::HttpCredentialsGui(const QString &user, const QString &password, const QByteArray &clientCertBundle,
                                       const QByteArray &clientCertPassword)
    : HttpCredentials(user, password, clientCertBundle, clientCertPassword)
{
}

HttpCredentialsGui::HttpCredentialsGui(const QString &user, const QString &password, const QString &refreshToken,
                                       const QByteArray &clientCertBundle, const QByteArray &clientCertPassword)
    : HttpCredentials(user, password, clientCertBundle, clientCertPassword)
{
    _refreshToken = refreshToken;
}

HttpCredentialsGui::~HttpCredentialsGui() = default;

void HttpCredentialsGui::askFromUser()
{
    Clock::instance()->singleShot(askDelay, this, [this] { askFromUserAsync(); });
}

QUrl HttpCredentialsGui::authorisationLink() const
{
    return _asyncAuth ? _asyncAuth->authorisationLink() : QUrl();
}

void HttpCredentialsGui::askFromUserAsync()
{
    // An OAuth2 account logs in through the browser again, whatever login the server's probe
    // would offer a new account (every recent server reports login flow v2).
    if (isUsingOAuth()) {
        startBrowserLoginIfOffered();
        return;
    }
    auto *job = new DetermineAuthTypeJob(_account->sharedFromThis(), this);
    connect(job, &DetermineAuthTypeJob::authType, this, [this](DetermineAuthTypeJob::AuthType type) {
        switch (type) {
        case DetermineAuthTypeJob::OAuth:
            startBrowserLogin();
            return;
        case DetermineAuthTypeJob::Basic:
            showDialog();
            return;
        case DetermineAuthTypeJob::NoAuthType:
        // These types have no dialog here. They leave the switch for the warning, and asked()
        // still goes out so that the caller is not left waiting, with the credentials as they
        // were.
        case DetermineAuthTypeJob::WebViewFlow:
        case DetermineAuthTypeJob::LoginFlowV2:
            break;
        }
        qCWarning(lcHttpCredentialsGui) << "Bad http auth type:" << type;
        Q_EMIT asked();
    });
    job->start();
}

void HttpCredentialsGui::startBrowserLoginIfOffered()
{
    // The bare request carries no account credentials, and Qt does not follow a redirect by
    // itself. A 302 to a login page therefore stays a 302 and leads to the browser, instead of
    // being replaced by the status of the page it points to.
    QNetworkRequest request;
    request.setAttribute(NoCredentialsAttribute, true);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const QUrl authorize = Utility::concatUrlPath(_account->url(), QLatin1String(Protocol::oauthAuthorizePath));
    SimpleNetworkJob *job = _account->sendRequest("GET", authorize, request);
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this](QNetworkReply *reply) {
        // Only a server without the OAuth2 app answers that its page is not there; anything else
        // (a login page, a refusal of the bare request, no answer) leaves the browser to show it.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == httpNotFound) {
            qCInfo(lcHttpCredentialsGui) << "The server no longer offers the OAuth2 login";
            // Must be set before showDialog(), which reads it while building the label.
            _oauthNoLongerOffered = true;
            showDialog();
            return;
        }
        startBrowserLogin();
    });
}

void HttpCredentialsGui::startBrowserLogin()
{
    _asyncAuth.reset(new OAuth(_account, this));
    // Has to come before start(), because the link opened there already carries the expected user.
    _asyncAuth->setExpectedUser(_account->davUser());
    // Connected before start(), which can emit result(NotSupported) during the call when the
    // listener or the browser fails.
    connect(_asyncAuth.get(), &OAuth::result, this, &HttpCredentialsGui::asyncAuthResult);
    // releaseOAuth() empties the pointer before the object dies, so a view that reads
    // authorisationLink() on this signal gets an empty link, or that of a newer login.
    connect(_asyncAuth.get(), &QObject::destroyed, this, &HttpCredentialsGui::authorisationLinkChanged);
    _asyncAuth->start();
    // Sent only after start(), since the link contains the port that the listener gets there.
    Q_EMIT authorisationLinkChanged();
}

void HttpCredentialsGui::forgetSensitiveData()
{
    // A browser login still waiting would log the account in again behind the user's back.
    releaseOAuth();
    HttpCredentials::forgetSensitiveData();
}

// The deferred deletion is needed because asyncAuthResult() calls this while the login object is
// still emitting result(); deleting it on the spot would return into a destroyed object.
void HttpCredentialsGui::releaseOAuth()
{
    // Emptied at once; its destruction later in the event loop tells the views.
    _asyncAuth.reset();
}

void HttpCredentialsGui::asyncAuthResult(OAuth::Result result, const QString &user, const QString &accessToken,
                                         const QString &refreshToken)
{
    switch (result) {
    case OAuth::NotSupported:
        showDialog();
        releaseOAuth();
        return;
    case OAuth::Error:
        releaseOAuth();
        Q_EMIT asked();
        return;
    case OAuth::LoggedIn:
        break;
    }
    if (user != _user)
        qCCritical(lcHttpCredentialsGui) << "ASSERT: the browser login yielded another user than the credentials hold";
    // The access token takes the place of the password. Both tokens and _ready are set before
    // persist(), and asked() comes last, so its receivers find the new login complete.
    _password = accessToken;
    _refreshToken = refreshToken;
    _ready = true;
    persist();
    releaseOAuth();
    Q_EMIT asked();
}

// Builds the label as rich text, so the user name, display name and keychain error are escaped
// before they are inserted. Each optional paragraph is added only when it has something to tell.
void HttpCredentialsGui::showDialog()
{
    QString label = tr("Please enter %1 password:<br><br>Username: %2<br>Account: %3<br>")
                        .arg(Utility::escape(Theme::instance()->appNameGUI()), Utility::escape(_user),
                             Utility::escape(_account->displayName()));
    const QString linkText = requestAppPasswordText(_account);
    if (!linkText.isEmpty())
        label += QLatin1String("<br>") + linkText + QLatin1String("<br>");
    // Reads and clears the flag in one step: the notice appears in one dialog only, even if that
    // one is cancelled.
    if (std::exchange(_oauthNoLongerOffered, false)) {
        label += QLatin1String("<br>")
            + tr("The server no longer offers the browser login that this account used. Log in with your password or an app password instead.")
            + QLatin1String("<br>");
    }
    if (!_fetchErrorString.isEmpty()) {
        label += QLatin1String("<br>") + tr("Reading from keychain failed with error: \"%1\"").arg(Utility::escape(_fetchErrorString))
            + QLatin1String("<br>");
    }

    UserPrompt::TextRequest request;
    request.name = QStringLiteral("password-dialog");
    request.title = tr("Enter Password");
    request.label = label;
    request.text = _previousPassword;
    request.password = true;
    request.richTextLabel = true;
    const std::optional<QString> entered = UserPrompt::instance()->textInput(request);
    // No value means that nothing was entered; the old password and refresh token then stay, and
    // nothing is written.
    if (entered) {
        _password = *entered;
        // The typed password replaces a browser login, so the refresh token of that login must not
        // be stored next to it.
        _refreshToken.clear();
        _ready = true;
        persist();
    }
    Q_EMIT asked();
}

QString HttpCredentialsGui::requestAppPasswordText(const Account *account)
{
    QString url = account->url().toString();
    // The paths below begin with a slash; a base ending in "/cloud/" would otherwise give
    // "/cloud//index.php".
    if (url.endsWith(QLatin1Char('/')))
        url.chop(1);

    const int version = account->serverVersionInt();
    QString path;
    // The newest version is tested first because a later server also passes the older tests.
    // Version 12.0.4 fails the first test and gets the personal page; 10.0.0 fails all three, and
    // showDialog() then leaves the paragraph out.
    if (version >= Account::makeServerVersion(13, 0, 0))
        path = QStringLiteral("/index.php/settings/user/security");
    else if (version >= Account::makeServerVersion(12, 0, 0))
        path = QStringLiteral("/index.php/settings/personal#security");
    else if (version >= Account::makeServerVersion(11, 0, 0))
        path = QStringLiteral("/index.php/settings/user/security#security");
    else
        return QString();

    return tr("<a href=\"%1\">Click here</a> to request an app password from the web interface.").arg(url + path);
}

} // namespace SKV
