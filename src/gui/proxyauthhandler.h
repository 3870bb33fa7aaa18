// SPDX-License-Identifier: GPL-2.0-or-later
// Answers a proxy's request for credentials for every account: from memory, from the desktop
// keychain, or by asking the user. Runs inside the access manager's signal and waits in nested
// event loops, so a request that arrives while it waits joins the one answer under way.
// One process-wide handler; it owns its dialog.
#pragma once

#include <QEventLoop>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <memory>

class QAuthenticator;
class QSettings;

namespace SKV {

class KeychainJob;
class ProxyAuthDialog;

class ProxyAuthHandler : public QObject
{
    Q_OBJECT
public:
    static ProxyAuthHandler *instance();
    ~ProxyAuthHandler() override;

public Q_SLOTS:
    // Connect directly: the authenticator must be filled before the signal returns.
    void handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);

private Q_SLOTS:
    void slotSenderDestroyed(QObject *object);

private:
    ProxyAuthHandler();

    QString keychainUsernameKey() const;
    QString keychainPasswordKey() const;
    bool getCredsFromKeychain();
    bool getCredsFromDialog();
    void storeCredsInKeychain();
    template <class Sender, class Signal>
    void execAwait(const Sender *sender, Signal signal, int &counter, QEventLoop::ProcessEventsFlags flags);

    QString _proxy; // host:port of the proxy the credentials belong to
    QString _username;
    QString _password;
    bool _blocked = false;
    int _waitingForDialog = 0;
    // Apart: a request that comes while the answer is being stored takes that answer, one that
    // comes while it is being read waits for the read.
    int _waitingForKeychainRead = 0;
    int _waitingForKeychainWrite = 0;
    QPointer<ProxyAuthDialog> _dialog;
    std::unique_ptr<QSettings> _settings;
    std::unique_ptr<KeychainJob> _readJob;
    QSet<QObject *> _gaveCredentialsTo;
};

} // namespace SKV
