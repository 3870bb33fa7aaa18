// SPDX-License-Identifier: GPL-2.0-or-later
// Turns the proxy settings of the configuration file into the application-wide proxy, and
// looks up the system proxy for one URL off the GUI thread. Stateless; the program owns one.
#pragma once

#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QObject>
#include <QRunnable>
#include <QUrl>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcClientProxy)

class ConfigFile;

class ClientProxy : public QObject
{
    Q_OBJECT
public:
    explicit ClientProxy(QObject *parent = nullptr);

    static bool isUsingSystemDefault();
    static const char *proxyTypeToCStr(QNetworkProxy::ProxyType type);
    static QString printQNetworkProxy(const QNetworkProxy &proxy);
    // Connects the lookup's result, by the signal text "2systemProxyLookedUp(QNetworkProxy)", to
    // the slot text given (e.g. "1systemProxyLookupDone(QNetworkProxy)") and runs it on the global pool.
    static void lookupSystemProxyAsync(const QUrl &url, QObject *dst, const char *slot);

public Q_SLOTS:
    void setupQtProxyFromConfig();
};

// One system-proxy lookup on a pool thread. The pool deletes it after run(); the result travels
// in the queued signal, so nothing may touch the runnable once it has been started.
class SystemProxyRunnable : public QObject, public QRunnable
{
    Q_OBJECT
public:
    explicit SystemProxyRunnable(const QUrl &url);
    void run() override;

Q_SIGNALS:
    void systemProxyLookedUp(const QNetworkProxy &url);

private:
    QUrl _url;
};

} // namespace SKV
