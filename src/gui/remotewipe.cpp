// SPDX-License-Identifier: GPL-2.0-or-later
#include "remotewipe.h"

#include "account.h"
#include "accountmanager.h"
#include "folderman.h"
#include "utility.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTimer>

namespace SKV {

// Asks the server whether to wipe an account and carries the order through. A new app password
// starts the check; its answer either goes on as ordinary invalid credentials or emits
// authorized(), on which the folder manager deletes the data. Its wipeDone() leads to the removal
// of the account and, if everything went, to a report to the server. _keepAlive spans the time
// from the order to the end of that report, because the account state owns this object.
Q_LOGGING_CATEGORY(lcRemoteWipe, "corvane.gui.remotewipe", QtInfoMsg)

namespace {
const char wipeCheckPath[] = "/index.php/core/wipe/check";
const char wipeSuccessPath[] = "/index.php/core/wipe/success";
} // namespace

RemoteWipe::RemoteWipe(AccountPtr account, AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _accountState(accountState)
{
    // notifyServerSuccessJob() reads this flag right after it deletes the account, to learn
    // whether the removal took place.
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, [this](AccountState *removed) {
        if (removed == _accountState)
            _accountRemoved = true;
    });
    if (FolderMan *folderMan = FolderMan::instance()) {
        connect(this, &RemoteWipe::authorized, folderMan, &FolderMan::slotWipeFolderForAccount);
        connect(folderMan, &FolderMan::wipeDone, this, &RemoteWipe::notifyServerSuccessJob);
    }
    connect(_account.data(), &Account::appPasswordRetrieved, this, &RemoteWipe::startCheckJobWithAppPassword);
}

QNetworkReply *RemoteWipe::post(const char *path)
{
    QNetworkRequest request(Utility::concatUrlPath(QUrl(_account->url().toString()), QLatin1String(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setSslConfiguration(_account->getOrCreateSslConfig());
    // Percent-encoding keeps characters with a meaning in form data from changing the body: a
    // password "a&b" is sent as "a%26b".
    return _networkManager.post(request, QByteArrayLiteral("token=") + QUrl::toPercentEncoding(_appPassword));
}

void RemoteWipe::startCheckJobWithAppPassword(const QString &appPassword)
{
    // After a wipe order the refusals of the account's last requests ask nothing more.
    if (appPassword.isEmpty() || _account->isRemoteWipeRequested_HACK())
        return;
    // Kept beyond the check, since the success report sends the same token again.
    _appPassword = appPassword;
    // This slot can run many times, and a repeated connect would call the SSL error handler once
    // per connection.
    if (!_sslErrorsRouted) {
        connect(&_networkManager, &QNetworkAccessManager::sslErrors, _account.data(), &Account::slotHandleSslErrors);
        _sslErrorsRouted = true;
    }
    _networkReplyCheck = post(wipeCheckPath);
    connect(_networkReplyCheck, &QNetworkReply::finished, this, &RemoteWipe::checkJobSlot);
}

bool RemoteWipe::readAnswer(QNetworkReply *reply, const char *endpoint, QJsonObject *json)
{
    // Deletion waits for the event loop, so the reply can still be read below, and the finished()
    // signal that led here can return first.
    reply->deleteLater();
    QJsonParseError parseError;
    *json = QJsonDocument::fromJson(reply->readAll(), &parseError).object();
    // The body is parsed even when the request failed, because an error answer may carry a JSON
    // "error" text. That text is preferred in the log over the network error, and a parse error
    // comes last.
    const bool parsed = parseError.error == QJsonParseError::NoError;
    if (reply->error() == QNetworkReply::NoError && parsed)
        return true;
    const QString error = json->value(QLatin1String("error")).toString();
    if (!error.isEmpty()) {
        qCWarning(lcRemoteWipe).noquote() << QStringLiteral("Error returned from the server: <em>%1</em>").arg(Utility::escape(error));
    } else if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcRemoteWipe).noquote() << QStringLiteral("There was an error accessing the '%1' endpoint: <br><em>%2</em>")
                                                 .arg(QLatin1String(endpoint), Utility::escape(reply->errorString()));
    } else {
        qCWarning(lcRemoteWipe).noquote()
            << QStringLiteral("Could not parse the JSON returned from the server: <br><em>%1</em>").arg(parseError.errorString());
    }
    return false;
}

void RemoteWipe::checkJobSlot()
{
    if (!_networkReplyCheck)
        return;
    QJsonObject json;
    const bool readable = readAnswer(_networkReplyCheck, "token", &json);
    // Only a JSON true orders a wipe: a number, a text or anything unreadable does not.
    const bool wipe = readable && json.value(QLatin1String("wipe")).toBool(false);

    // This reference keeps the account state, and with it this object, alive through the calls
    // below.
    const AccountStatePtr accountState(_accountState);
    if (!wipe) {
        accountState->handleInvalidCredentials();
        return;
    }
    qCInfo(lcRemoteWipe) << "The server ordered a wipe of" << _account->displayName();
    // Set before the signal goes out, so that app passwords arriving during the wipe start no
    // further check.
    _account->setRemoteWipeRequested_HACK();
    // The folders go first, while the account that owns them still exists; the account
    // follows when the folder manager reports back.
    _keepAlive = accountState;
    // _keepAlive has to be set by now: a wipeDone() that arrives during this call would be ignored
    // without it.
    Q_EMIT authorized(accountState.data());
}

void RemoteWipe::notifyServerSuccessJob(AccountState *accountState, bool dataWiped)
{
    // wipeDone() is connected for every remote wipe, so reports about other accounts are dropped
    // here, as are those with no order pending.
    if (accountState != _accountState || !_keepAlive)
        return;
    // The account is removed even when dataWiped is false; only the report to the server depends
    // on it.
    AccountManager::instance()->deleteAccount(accountState);
    AccountManager::instance()->save(true);
    if (!_accountRemoved || !dataWiped) {
        qCWarning(lcRemoteWipe) << "Not every folder of" << _account->displayName() << "was wiped; no report to the server";
        releaseAccountState();
        return;
    }
    // _account still supplies the URL and the SSL configuration although the account manager has
    // let the account go.
    _networkReplySuccess = post(wipeSuccessPath);
    connect(_networkReplySuccess, &QNetworkReply::finished, this, &RemoteWipe::notifyServerSuccessJobSlot);
}

void RemoteWipe::notifyServerSuccessJobSlot()
{
    if (!_networkReplySuccess)
        return;
    QJsonObject json;
    readAnswer(_networkReplySuccess, "success", &json); // logged only; the local wipe stands
    releaseAccountState();
}

void RemoteWipe::releaseAccountState()
{
    // The last reference may be this one: let it go after this call has returned, since the
    // account state owns this object.
    QTimer::singleShot(0, qApp, [keep = std::move(_keepAlive)] { Q_UNUSED(keep) });
}

} // namespace SKV
