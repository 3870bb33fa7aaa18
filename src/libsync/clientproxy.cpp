// SPDX-License-Identifier: GPL-2.0-or-later
#include "clientproxy.h"

#include "configfile.h"

#include <QNetworkProxyFactory>
#include <QThreadPool>

namespace SKV {

Q_LOGGING_CATEGORY(lcClientProxy, "corvane.sync.clientproxy", QtInfoMsg)

namespace {
// Fills in host, port and login but not the type, which setupQtProxyFromConfig() sets afterwards.
// Without a host name the result is a plain QNetworkProxy, and port and login are not read.
QNetworkProxy proxyFromConfig(const ConfigFile &cfg)
{
    QNetworkProxy proxy;
    if (cfg.proxyHostName().isEmpty())
        return QNetworkProxy();
    proxy.setHostName(cfg.proxyHostName());
    proxy.setPort(static_cast<quint16>(cfg.proxyPort()));
    if (cfg.proxyNeedsAuth()) {
        proxy.setUser(cfg.proxyUser());
        proxy.setPassword(cfg.proxyPassword());
    }
    return proxy;
}

void installApplicationProxy(const QNetworkProxy &proxy)
{
    // A factory for the system configuration would take precedence over a fixed proxy, so it is
    // switched off before the proxy is set.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(proxy);
}
} // namespace

ClientProxy::ClientProxy(QObject *parent)
    : QObject(parent)
{
}

bool ClientProxy::isUsingSystemDefault()
{
    const ConfigFile cfg;
    // Without a configuration file the system proxy applies, the same choice
    // setupQtProxyFromConfig() makes.
    if (!cfg.exists())
        return true;
    return cfg.proxyType() == QNetworkProxy::DefaultProxy;
}

const char *ClientProxy::proxyTypeToCStr(QNetworkProxy::ProxyType type)
{
    // There is no default label, so compilers that check enum switches can point out a missing
    // enumerator. A value outside the enum reaches the final return.
    switch (type) {
    case QNetworkProxy::DefaultProxy:
        return "DefaultProxy";
    case QNetworkProxy::Socks5Proxy:
        return "Socks5Proxy";
    case QNetworkProxy::NoProxy:
        return "NoProxy";
    case QNetworkProxy::HttpProxy:
        return "HttpProxy";
    case QNetworkProxy::HttpCachingProxy:
        return "HttpCachingProxy";
    case QNetworkProxy::FtpCachingProxy:
        return "FtpCachingProxy";
    }
    return "NoProxy";
}

QString ClientProxy::printQNetworkProxy(const QNetworkProxy &proxy)
{
    return QStringLiteral("%1://%2:%3")
        .arg(QLatin1String(proxyTypeToCStr(proxy.type())), proxy.hostName())
        .arg(proxy.port());
}

void ClientProxy::setupQtProxyFromConfig()
{
    const ConfigFile cfg;
    // The starting value decides the case without a configuration file: the switch then takes the
    // system proxy branch.
    int proxyType = QNetworkProxy::DefaultProxy;
    QNetworkProxy proxy;
    if (cfg.exists()) {
        proxyType = cfg.proxyType();
        proxy = proxyFromConfig(cfg);
    }

    switch (proxyType) {
    case QNetworkProxy::DefaultProxy: {
        qCInfo(lcClientProxy) << "Set proxy configuration to use the preferred system proxy for http tcp connections";
        // By protocol, not by host: the two-argument constructor would ask for a host named "http".
        QNetworkProxyQuery query;
        query.setProtocolTag(QStringLiteral("http"));
        query.setQueryType(QNetworkProxyQuery::TcpSocket);
        const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(query);
        // An empty answer becomes NoProxy, since first() must not be called on an empty list.
        installApplicationProxy(proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first());
        break;
    }
    case QNetworkProxy::Socks5Proxy:
        proxy.setType(QNetworkProxy::Socks5Proxy);
        qCInfo(lcClientProxy) << "Set proxy configuration to SOCKS5" << printQNetworkProxy(proxy);
        installApplicationProxy(proxy);
        break;
    case QNetworkProxy::NoProxy:
        qCInfo(lcClientProxy) << "Set proxy configuration to use NO proxy";
        installApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        break;
    case QNetworkProxy::HttpProxy:
        proxy.setType(QNetworkProxy::HttpProxy);
        qCInfo(lcClientProxy) << "Set proxy configuration to HTTP" << printQNetworkProxy(proxy);
        installApplicationProxy(proxy);
        break;
    // Other values, such as HttpCachingProxy, leave the application proxy as it was.
    default:
        break;
    }
}

void ClientProxy::lookupSystemProxyAsync(const QUrl &url, QObject *dst, const char *slot)
{
    // Queued delivery between threads needs the type registered by name before the runnable emits.
    qRegisterMetaType<QNetworkProxy>("QNetworkProxy");
    auto runnable = new SystemProxyRunnable(url);
    // Connected before start(), as the runnable may emit and be deleted as soon as the pool has
    // it.
    QObject::connect(runnable, SIGNAL(systemProxyLookedUp(QNetworkProxy)), dst, slot);
    QThreadPool::globalInstance()->start(runnable); // takes ownership, deletes it after run()
}

SystemProxyRunnable::SystemProxyRunnable(const QUrl &url)
    : QObject()
    , QRunnable()
    , _url(url)
{
}

void SystemProxyRunnable::run()
{
    qRegisterMetaType<QNetworkProxy>("QNetworkProxy");
    // The system lookup can block for a while, hence the pool thread. One signal is emitted per
    // run, with the first proxy found or NoProxy.
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(_url));
    if (proxies.isEmpty()) {
        Q_EMIT systemProxyLookedUp(QNetworkProxy(QNetworkProxy::NoProxy));
    } else {
        Q_EMIT systemProxyLookedUp(proxies.first());
    }
}

} // namespace SKV
