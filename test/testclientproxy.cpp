// SPDX-License-Identifier: GPL-2.0-or-later
#include "clientproxy.h"
#include "configfile.h"
#include "memorykeychain.h"

#include <QNetworkProxyFactory>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;

// Checks how the proxy settings in the config file, or the system's proxy when no config file
// exists, become Qt's application-wide proxy. The tests share global state, namely the config file
// and QNetworkProxy::applicationProxy(), so init() resets both before each test, and a test that
// installs a proxy reads it back from there. The asynchronous system lookup is checked through a
// small receiver object, whose slot records the result, the number of calls and whether it ran on
// the receiver's own thread.
class ProxyReceiver : public QObject
{
    Q_OBJECT
public:
    QNetworkProxy proxy;
    bool onGuiThread = false;
    int calls = 0;
public Q_SLOTS:
    void systemProxyLookupDone(const QNetworkProxy &result)
    {
        proxy = result;
        // thread() is the thread the receiver lives in, so the flag turns false if the slot is run
        // directly from a worker thread.
        onGuiThread = QThread::currentThread() == thread();
        ++calls;
    }
};

class TestClientProxy : public QObject
{
    Q_OBJECT

private:
    Test::MemoryKeychain _keychain;

private Q_SLOTS:
    void init()
    {
        QFile::remove(ConfigFile().configFile());
        // Setting an application proxy also switches off Qt's use of the system configuration, so
        // a test that switched it on does not affect the next one.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
    }

    void withoutConfigFileTheSystemProxyIsUsed()
    {
        QVERIFY(!ConfigFile().exists());
        QVERIFY(ClientProxy::isUsingSystemDefault());
        ClientProxy().setupQtProxyFromConfig();
        // The test environment has no system proxy: the answer for http is a direct connection.
        QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
    }

    // The system's proxy for http connections is the one taken, not the one for other protocols.
    void systemProxyIsTheOneForHttp()
    {
        // The two variables differ in type and port, so taking the wrong one would show as
        // Socks5Proxy on 1080 instead of HttpProxy on 3128.
        qputenv("http_proxy", "http://127.0.0.1:3128");
        qputenv("all_proxy", "socks5://127.0.0.1:1080");
        // Switched on first, so that the last check shows that setupQtProxyFromConfig() switched
        // it off again.
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        ClientProxy().setupQtProxyFromConfig();
        // Unset before the first check, because a failing QCOMPARE returns at once and would leave
        // the variables set for later tests.
        qunsetenv("http_proxy");
        qunsetenv("all_proxy");

        const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
        QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(proxy.port(), quint16(3128));
        QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration());
    }

    void configuredTypeIsInstalled_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("needsAuth");
        QTest::addColumn<int>("expectedType");
        QTest::addColumn<QString>("expectedHost");
        QTest::addColumn<QString>("expectedUser");
        QTest::addColumn<QString>("expectedPassword");
        QTest::newRow("http") << 3 << false << int(QNetworkProxy::HttpProxy) << "proxy" << "" << "";
        QTest::newRow("socks5 with login") << 1 << true << int(QNetworkProxy::Socks5Proxy) << "proxy" << "bob" << "pw";
        QTest::newRow("none") << 2 << false << int(QNetworkProxy::NoProxy) << "" << "" << "";
        // Caching proxy types are not for the application proxy: it stays as it was.
        QTest::newRow("http caching") << 4 << false << int(QNetworkProxy::FtpCachingProxy) << "keep" << "" << "";
        QTest::newRow("ftp caching") << 5 << false << int(QNetworkProxy::FtpCachingProxy) << "keep" << "" << "";
    }

    void configuredTypeIsInstalled()
    {
        QFETCH(int, type);
        QFETCH(bool, needsAuth);
        QFETCH(int, expectedType);
        // For type 5 the type alone cannot show whether this proxy was left in place; the host
        // can, being "keep" if untouched and "proxy" if replaced.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::FtpCachingProxy, QStringLiteral("keep"), 21));
        // The user "bob" is passed in each row, yet rows without needsAuth expect an empty user:
        // the login counts only when it is asked for.
        ConfigFile().setProxyType(type, QStringLiteral("proxy"), 3128, needsAuth, QStringLiteral("bob"),
                                  needsAuth ? QStringLiteral("pw") : QString());
        QCOMPARE(ClientProxy::isUsingSystemDefault(), false);

        ClientProxy().setupQtProxyFromConfig();

        const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
        QCOMPARE(int(proxy.type()), expectedType);
        QTEST(proxy.hostName(), "expectedHost");
        QTEST(proxy.user(), "expectedUser");
        QTEST(proxy.password(), "expectedPassword");
    }

    void printing_data()
    {
        QTest::addColumn<QNetworkProxy>("proxy");
        QTest::addColumn<QString>("text");
        QTest::newRow("http") << QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy"), 3128) << "HttpProxy://proxy:3128";
        QTest::newRow("none") << QNetworkProxy(QNetworkProxy::NoProxy) << "NoProxy://:0";
        QTest::newRow("socks") << QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("s"), 1080) << "Socks5Proxy://s:1080";
    }

    void printing()
    {
        QFETCH(QNetworkProxy, proxy);
        QTEST(ClientProxy::printQNetworkProxy(proxy), "text");
    }

    void systemLookupAnswersOnTheReceiversThread()
    {
        ProxyReceiver receiver;
        ClientProxy::lookupSystemProxyAsync(QUrl(QStringLiteral("https://example.invalid/")), &receiver,
                                            SLOT(systemProxyLookupDone(QNetworkProxy)));
        // The answer arrives through the event loop, which QTRY_COMPARE keeps running while it
        // waits.
        QTRY_COMPARE(receiver.calls, 1);
        QVERIFY(receiver.onGuiThread);
        QCOMPARE(receiver.proxy.type(), QNetworkProxy::NoProxy);
    }
};

QTEST_GUILESS_MAIN(TestClientProxy)
#include "testclientproxy.moc"
