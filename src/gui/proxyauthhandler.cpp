// SPDX-License-Identifier: GPL-2.0-or-later
#include "proxyauthhandler.h"

#include "account.h"
#include "configfile.h"
#include "keychainjob.h"
#include "proxyauthdialog.h"
#include "theme.h"
#include "userprompt.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QLoggingCategory>
#include <QSettings>

namespace SKV {

// Finds credentials for a proxy and writes them into the authenticator before the signal returns.
// A request tries the values in memory, then the keychain, then the dialog, and an answer from the
// dialog is stored for later runs. The waits run nested event loops, so the handler can be entered
// again while an earlier call is still on the stack; the three waiting counters tell such a call
// what to join. State is kept for one proxy at a time and is reset when another one asks.
Q_LOGGING_CATEGORY(lcProxy, "corvane.gui.credentials.proxy", QtInfoMsg)

namespace {
const QString dialogName = QStringLiteral("proxy-auth-dialog");
}

ProxyAuthHandler *ProxyAuthHandler::instance()
{
    static ProxyAuthHandler handler;
    return &handler;
}

ProxyAuthHandler::ProxyAuthHandler()
    : _settings(std::make_unique<QSettings>(ConfigFile().configFile(), QSettings::IniFormat))
{
    // The groups stay open for the life of the handler, so the keys used later are relative to
    // Proxy/Credentials.
    _settings->beginGroup(QStringLiteral("Proxy"));
    _settings->beginGroup(QStringLiteral("Credentials"));
}

ProxyAuthHandler::~ProxyAuthHandler()
{
    // The dialog is created without a parent, so nothing else deletes it.
    delete _dialog;
}

QString ProxyAuthHandler::keychainUsernameKey() const
{
    return QStringLiteral("%1/username").arg(_proxy);
}

QString ProxyAuthHandler::keychainPasswordKey() const
{
    return QStringLiteral("%1/password").arg(_proxy);
}

template <class Sender, class Signal>
void ProxyAuthHandler::execAwait(const Sender *sender, Signal signal, int &counter, QEventLoop::ProcessEventsFlags flags)
{
    // With no sender there is no signal to end the loop, so it is not entered at all.
    if (!sender)
        return;
    QEventLoop loop;
    connect(sender, signal, &loop, &QEventLoop::quit);
    // The counter is above zero exactly while the loop runs. Calls that come in from inside the
    // loop read it, and nested waits for the same thing add up.
    ++counter;
    loop.exec(flags);
    --counter;
}

void ProxyAuthHandler::handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    // The port is part of the key, so two proxies on one host have separate credentials.
    const QString key = proxy.hostName() + QLatin1Char(':') + QString::number(proxy.port());
    if (key != _proxy) {
        // Only the latest proxy is remembered: requests from A, then B, then A again start afresh
        // each time, which also lifts a block.
        _proxy = key;
        _username.clear();
        _password.clear();
        _blocked = false;
        _gaveCredentialsTo.clear();
        // Credentials of a proxy the user configured by hand are set on the proxy itself.
        const int type = ConfigFile().proxyType();
        if (type == QNetworkProxy::HttpProxy || type == QNetworkProxy::Socks5Proxy)
            _blocked = true;
    }
    if (_blocked)
        return;

    // The waits below process events, so the manager may be destroyed in the meantime; the
    // QPointer then becomes null and is skipped at the end.
    QPointer<QObject> sendingManager;
    if (auto *account = qobject_cast<Account *>(sender()))
        sendingManager = account->proxyAuthenticationManager();
    else
        qCWarning(lcProxy) << "Could not get the sending QNAM for" << sender();

    qCInfo(lcProxy) << "Proxy auth required for" << key << proxy.type();

    // Credentials given before and asked for again were refused.
    bool invalidated = false;
    // A repeated request counts as a refusal only when nothing is being waited for. During a wait
    // it may simply be a parallel request, and clearing the values then would spoil the answer
    // under way.
    if (_waitingForDialog == 0 && _waitingForKeychainRead == 0 && _waitingForKeychainWrite == 0
        && (!authenticator->user().isEmpty() || (sendingManager && _gaveCredentialsTo.contains(sendingManager)))) {
        qCInfo(lcProxy) << "invalidating old creds" << key;
        _username.clear();
        _password.clear();
        invalidated = true;
        _gaveCredentialsTo.clear();
    }

    // The user name is set before the keychain has delivered the password, so during a read a
    // filled name does not yet mean complete credentials.
    if (_username.isEmpty() || _waitingForKeychainRead > 0) {
        // After a refusal the keychain is passed over, since it may still hold the refused
        // password; the user is asked directly.
        if (invalidated || !getCredsFromKeychain()) {
            if (getCredsFromDialog()) {
                storeCredsInKeychain();
            } else {
                // Not asked again for this proxy until another one asks.
                _blocked = true;
                return;
            }
        }
    }

    qCInfo(lcProxy) << "got creds for" << _proxy;
    authenticator->setUser(_username);
    authenticator->setPassword(_password);
    if (sendingManager) {
        _gaveCredentialsTo.insert(sendingManager);
        // The same manager can be served several times; the unique connection keeps that to one
        // call of the slot.
        connect(sendingManager, &QObject::destroyed, this, &ProxyAuthHandler::slotSenderDestroyed, Qt::UniqueConnection);
    }
}

void ProxyAuthHandler::slotSenderDestroyed(QObject *object)
{
    // The pointer serves only as a key. Left in the set, it could match a new manager at the same
    // address, whose first request would then look like a refusal.
    _gaveCredentialsTo.remove(object);
}

bool ProxyAuthHandler::getCredsFromKeychain()
{
    // Sends the caller on to getCredsFromDialog(), where it joins the open dialog.
    if (_waitingForDialog > 0)
        return false;
    qCDebug(lcProxy) << "trying to load" << _proxy;
    // Only the first request starts a read; later ones skip this block and wait for the same job.
    if (_waitingForKeychainRead == 0) {
        _username = _settings->value(keychainUsernameKey()).toString();
        if (_username.isEmpty())
            return false;
        _readJob = std::make_unique<KeychainJob>(KeychainJob::Read, Theme::instance()->appName(), keychainPasswordKey());
        _readJob->setInsecureFallback(false);
        // The job is owned by the unique_ptr and its result is read after finished(), so it must
        // not delete itself.
        _readJob->setAutoDelete(false);
        _readJob->start();
    }
    execAwait(_readJob.get(), &KeychainJob::finished, _waitingForKeychainRead, QEventLoop::AllEvents);
    if (!_readJob)
        return false;
    if (_readJob->error() == KeychainJob::NoError) {
        qCInfo(lcProxy) << "got creds for" << _proxy << "from keychain";
        _password = _readJob->textData();
        return true;
    }
    // A name without its password must not stay behind, because the request handler takes a filled
    // name as credentials at hand.
    _username.clear();
    if (_readJob->error() != KeychainJob::EntryNotFound)
        qCWarning(lcProxy) << "ReadPasswordJob failed with" << _readJob->errorString();
    return false;
}

bool ProxyAuthHandler::getCredsFromDialog()
{
    bool accepted = false;
    // Made at the first need: programs without widgets create accounts too.
    if (!_dialog)
        _dialog = new ProxyAuthDialog;
    if (_waitingForDialog == 0) {
        _dialog->reset();
        _dialog->setProxyAddress(_proxy);
        // The dialog is reused, so an Accepted from an earlier showing is taken back first.
        _dialog->setResult(QDialog::Rejected);
        ++_waitingForDialog;
        // Without a display the prompts seam closes it at once, as cancelled.
        accepted = UserPrompt::instance()->execDialog(*_dialog, dialogName) == QDialog::Accepted;
        --_waitingForDialog;
    } else if (_dialog) {
        // Requests that come while the user answers wait for the same answer; every waiting
        // loop quits on the dialog's one finished(). Network events are left alone meanwhile.
        execAwait(_dialog.data(), &QDialog::finished, _waitingForDialog, QEventLoop::ExcludeSocketNotifiers);
        accepted = _dialog && _dialog->result() == QDialog::Accepted;
    }
    // The dialog may have been destroyed while the loop ran; the QPointer is null then.
    if (!_dialog || !accepted)
        return false;
    qCInfo(lcProxy) << "got creds for" << _proxy << "from dialog";
    _username = _dialog->username();
    _password = _dialog->password();
    return true;
}

void ProxyAuthHandler::storeCredsInKeychain()
{
    // Keeps a second keychain job from starting while one is awaited.
    if (_waitingForKeychainRead > 0 || _waitingForKeychainWrite > 0)
        return;
    qCInfo(lcProxy) << "storing" << _proxy;
    // The name goes into the settings file and the password into the keychain. A later read looks
    // up the name first and gives up without it.
    _settings->setValue(keychainUsernameKey(), _username);
    _settings->sync();
    auto job = std::make_unique<KeychainJob>(KeychainJob::Write, Theme::instance()->appName(), keychainPasswordKey());
    job->setInsecureFallback(false);
    job->setAutoDelete(false);
    job->setTextData(_password);
    job->start();
    execAwait(job.get(), &KeychainJob::finished, _waitingForKeychainWrite, QEventLoop::AllEvents);
    // The credentials serve this run even when the keychain refused them.
    if (job->error() != KeychainJob::NoError)
        qCWarning(lcProxy) << "WritePasswordJob failed with" << job->errorString();
}

} // namespace SKV
