// SPDX-License-Identifier: GPL-2.0-or-later
// The Network page: loading the proxy and bandwidth settings, storing each edit at once (the
// password only in the keychain) and applying it to the application, the folders, the accounts
// and running sync engines.
#include "accountfixture.h"
#include "accountmanager.h"
#include "configfile.h"
#include "folderfixture.h"
#include "logcapture.h"
#include "memorykeychain.h"
#include "networksettings.h"
#include "screenshot.h"
#include "testutils.h"
#include "theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <algorithm>

using namespace SKV;
using namespace SKV::Test;

namespace {

// Works the page through its named child widgets and compares the outcome with the config file,
// the in-memory keychain and the objects the settings apply to. Clicks, changed values and
// finished edits make the page store and apply at once, so the tests look at the results directly
// after them. Config file, account manager and application proxy are shared by the whole process.
// init() therefore removes the file before each test, and cleanup() takes away the accounts and
// the proxy after it.
const QString proxyPasswordEntry = QStringLiteral("proxy-password");

// Searches the whole widget tree by object name. The result is null if no widget has that name or
// if it is not of type T.
template <typename T>
T *child(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QLatin1String(name));
}

QRadioButton *radio(QWidget *page, const char *name)
{
    return child<QRadioButton>(page, name);
}

// The raw file, compared before and after opening the page to prove that loading writes nothing.
QByteArray configBytes()
{
    return readFile(ConfigFile().configFile());
}

// Reads the key straight from the file, past the getters of ConfigFile and whatever they might
// make of the value.
QVariant storedValue(const QString &key)
{
    return QSettings(ConfigFile().configFile(), QSettings::IniFormat).value(key);
}

// setText() alone does not emit editingFinished, which normally follows Enter or the loss of
// focus, so the signal is sent by hand.
void finishEditing(QLineEdit *edit, const QString &text)
{
    edit->setText(text);
    Q_EMIT edit->editingFinished();
}

AccountState *addAccount(const QUrl &url)
{
    AccountPtr account = AccountManager::createAccount();
    account->setUrl(url);
    account->setDavUser(QStringLiteral("alice"));
    return AccountManager::instance()->addAccount(account);
}

} // namespace

class TestNetworkSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QFile::remove(ConfigFile().configFile()); }
    // Runs after failed tests too, so an account or proxy left by one test cannot change the next.
    void cleanup()
    {
        for (const AccountStatePtr &state : AccountManager::instance()->accounts())
            AccountManager::instance()->deleteAccount(state.data());
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }

    void storedTypeSelectsTheChoice_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<QString>("manualType");
        // The numbers are those of QNetworkProxy::ProxyType: 0 is the default proxy, 1 SOCKS5, 2
        // no proxy and 3 HTTP.
        QTest::newRow("system") << 0 << "systemProxyRadioButton" << QString();
        QTest::newRow("socks5") << 1 << "manualProxyRadioButton" << "SOCKS5 proxy";
        QTest::newRow("none") << 2 << "noProxyRadioButton" << QString();
        QTest::newRow("http") << 3 << "manualProxyRadioButton" << "HTTP(S) proxy";
    }
    void storedTypeSelectsTheChoice()
    {
        QFETCH(int, type);
        QFETCH(QString, checked);
        QFETCH(QString, manualType);
        MemoryKeychain keychain;
        ConfigFile().setProxyType(QNetworkProxy::Socks5Proxy, QStringLiteral("proxy.example"), 1080);
        // Host and port are stored first with a manual type, then only the type is replaced. Each
        // row thus has the same host and port in the file, even where no manual proxy is chosen.
        QSettings(ConfigFile().configFile(), QSettings::IniFormat).setValue(QStringLiteral("Proxy/type"), type);
        const QByteArray before = configBytes();

        NetworkSettings page;
        page.show();
        QVERIFY(page.findChild<QRadioButton *>(checked)->isChecked());
        if (!manualType.isEmpty())
            QCOMPARE(child<QComboBox>(&page, "typeComboBox")->currentText(), manualType);
        // The manual fields can be edited for the SOCKS5 and HTTP rows only, which are the rows
        // that name a manual type.
        QCOMPARE(child<QWidget>(&page, "manualSettings")->isEnabled(), !manualType.isEmpty());
        // Values of the manual proxy show whatever the choice.
        QCOMPARE(child<QLineEdit>(&page, "hostLineEdit")->text(), QStringLiteral("proxy.example"));
        QCOMPARE(child<QSpinBox>(&page, "portSpinBox")->value(), 1080);
        QCOMPARE(configBytes(), before);
    }

    void storedPortZeroShows8080()
    {
        MemoryKeychain keychain;
        // Port 0 stands for a port that was never set, and the page offers 8080 in its place.
        ConfigFile().setProxyType(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 0);
        NetworkSettings page;
        QCOMPARE(child<QSpinBox>(&page, "portSpinBox")->value(), 8080);
    }

    void manualProxyWithoutHostStoresNoProxy()
    {
        MemoryKeychain keychain;
        NetworkSettings page;
        page.show();
        // The choice is stored at once, but without a host there is no proxy to use. "No proxy"
        // goes into the file, while the button stays on manual and the host field gets a red
        // border.
        radio(&page, "manualProxyRadioButton")->click();
        QCOMPARE(storedValue(QStringLiteral("Proxy/type")).toInt(), int(QNetworkProxy::NoProxy));
        auto *host = child<QLineEdit>(&page, "hostLineEdit");
        QCOMPARE(host->styleSheet(), QStringLiteral("border: 1px solid red"));
        finishEditing(child<QLineEdit>(&page, "userLineEdit"), QStringLiteral("ann"));
        QVERIFY(saveScreenshot(&page, QStringLiteral("settings-network")));

        // Showing the page again brings it back to what is stored: the manual choice and the red
        // border are gone, although nobody clicked "No Proxy".
        page.hide();
        page.show();
        QVERIFY(radio(&page, "noProxyRadioButton")->isChecked());
        QVERIFY(host->styleSheet().isEmpty());
        QCOMPARE(storedValue(QStringLiteral("Proxy/type")).toInt(), int(QNetworkProxy::NoProxy));

        // A stored manual type without a host turns to "No Proxy" at the first showing.
        ConfigFile().setProxyType(QNetworkProxy::HttpProxy, QString(), 3128);
        NetworkSettings reopened;
        QVERIFY(radio(&reopened, "manualProxyRadioButton")->isChecked());
        reopened.show();
        QVERIFY(radio(&reopened, "noProxyRadioButton")->isChecked());
        QCOMPARE(storedValue(QStringLiteral("Proxy/type")).toInt(), int(QNetworkProxy::NoProxy));
    }

    void manualHttpProxyIsStoredAndAppliedEverywhere()
    {
        MemoryKeychain keychain;
        LogCapture log;
        FolderFixture setup;
        setup.manager->setSyncEnabled(false);
        Folder *folder = setup.addFolder(setup.definition());
        QVERIFY(folder);
        // A fresh access manager already has the default proxy. The stale one makes sure that the
        // check for DefaultProxy further down sees a change made by the page.
        setup.account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("stale"), 1));
        AccountState *other = AccountManager::instance()->addAccount(setup.account);
        other->setState(AccountState::Connected);
        QSignalSpy states(other, &AccountState::stateChanged);

        NetworkSettings page;
        page.show();
        radio(&page, "manualProxyRadioButton")->click();
        child<QSpinBox>(&page, "portSpinBox")->setValue(3128);
        child<QCheckBox>(&page, "authRequiredcheckBox")->setChecked(true);
        QVERIFY(child<QLineEdit>(&page, "userLineEdit")->isEnabled());
        // setText() does not finish the edit, so user and password are merely filled in here.
        // Finishing the host edit below has to store all the fields together.
        child<QLineEdit>(&page, "userLineEdit")->setText(QStringLiteral("ann"));
        child<QLineEdit>(&page, "passwordLineEdit")->setText(QStringLiteral("pr0xy-pw"));
        // The steps above may already have made the account reconnect. Setting the state again and
        // clearing the spy leaves only what the host edit causes.
        other->setState(AccountState::Connected);
        states.clear();
        finishEditing(child<QLineEdit>(&page, "hostLineEdit"), QStringLiteral("proxy.example"));

        const ConfigFile cfg;
        QCOMPARE(cfg.proxyType(), int(QNetworkProxy::HttpProxy));
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(cfg.proxyPort(), 3128);
        QVERIFY(cfg.proxyNeedsAuth());
        QCOMPARE(cfg.proxyUser(), QStringLiteral("ann"));
        // The password must be in the keychain and in no other place the test can see, neither the
        // config file nor the log.
        QCOMPARE(keychain.value(Theme::instance()->appName(), proxyPasswordEntry), QByteArray("pr0xy-pw"));
        QVERIFY(!configBytes().contains("pr0xy-pw"));
        QVERIFY(!log.lines().join(QLatin1Char('\n')).contains(QStringLiteral("pr0xy-pw")));

        const QNetworkProxy applied = QNetworkProxy::applicationProxy();
        QCOMPARE(applied.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(applied.hostName(), QStringLiteral("proxy.example"));
        QCOMPARE(applied.port(), quint16(3128));
        QCOMPARE(applied.user(), QStringLiteral("ann"));
        // DefaultProxy makes the account follow the application proxy, so later changes reach it
        // without a proxy of its own.
        QCOMPARE(setup.account->networkAccessManager()->proxy().type(), QNetworkProxy::DefaultProxy);
        // A fresh connection attempt: the connected account passes through disconnected.
        QVERIFY(!states.isEmpty());
        QCOMPARE(states.first().first().toInt(), int(AccountState::Disconnected));

        // "No Proxy" keeps the manual values for later.
        radio(&page, "noProxyRadioButton")->click();
        QCOMPARE(ConfigFile().proxyType(), int(QNetworkProxy::NoProxy));
        QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
        QCOMPARE(ConfigFile().proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(ConfigFile().proxyUser(), QStringLiteral("ann"));
        QVERIFY(keychain.contains(Theme::instance()->appName(), proxyPasswordEntry));
        // A new page has to fetch the password from the keychain, as the config file does not hold
        // it.
        NetworkSettings reopened;
        QCOMPARE(child<QLineEdit>(&reopened, "passwordLineEdit")->text(), QStringLiteral("pr0xy-pw"));
        // Taken out of the manager while the fixture that owns the account setup still exists, so
        // cleanup() does not meet it later.
        AccountManager::instance()->forgetAccount(other);
    }

    void localhostNote_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("shown");
        QTest::newRow("127.0.0.1") << "http://127.0.0.1:8080/" << true;
        QTest::newRow("localhost") << "https://localhost/" << true;
        QTest::newRow("ipv6 loopback") << "https://[::1]/" << true;
        // The host must match as a whole: a name that merely starts with "localhost" is a remote
        // one.
        QTest::newRow("longer name") << "https://localhost.example/" << false;
        QTest::newRow("remote") << "https://cloud.example/" << false;
    }
    void localhostNote()
    {
        QFETCH(QString, url);
        QFETCH(bool, shown);
        // The remote account is added first in each row, so the note must appear if any account is
        // local, not just the first.
        addAccount(QUrl(QStringLiteral("https://cloud.example/")));
        addAccount(QUrl(url));
        NetworkSettings page;
        page.show();
        auto *note = child<QLabel>(&page, "labelLocalhost");
        // The note concerns manual proxies only and stays hidden until that choice is made, even
        // with a local account.
        QVERIFY(!note->isVisible());
        radio(&page, "manualProxyRadioButton")->click();
        QCOMPARE(note->isVisible(), shown);
    }

    void bandwidthModes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("download");
        QTest::addColumn<QString>("upload");
        // The stored mode is 1 for a fixed limit, 0 for none and -1 for automatic.
        QTest::newRow("fixed") << 1 << "downloadLimitRadioButton" << "uploadLimitRadioButton";
        QTest::newRow("none") << 0 << "noDownloadLimitRadioButton" << "noUploadLimitRadioButton";
        QTest::newRow("automatic") << -1 << "autoDownloadLimitRadioButton" << "autoUploadLimitRadioButton";
    }
    void bandwidthModes()
    {
        QFETCH(int, mode);
        QFETCH(QString, download);
        QFETCH(QString, upload);
        ConfigFile cfg;
        cfg.setUseDownloadLimit(mode);
        cfg.setUseUploadLimit(mode);
        cfg.setDownloadLimit(123);
        cfg.setUploadLimit(45);
        const QByteArray before = configBytes();

        NetworkSettings page;
        page.show();
        QVERIFY(page.findChild<QRadioButton *>(download)->isChecked());
        QVERIFY(page.findChild<QRadioButton *>(upload)->isChecked());
        QCOMPARE(child<QSpinBox>(&page, "downloadSpinBox")->value(), 123);
        QCOMPARE(child<QSpinBox>(&page, "uploadSpinBox")->value(), 45);
        QCOMPARE(child<QSpinBox>(&page, "downloadSpinBox")->isEnabled(), mode > 0);
        QCOMPARE(configBytes(), before);

        // Any other choice stores its mode and keeps the limit.
        const char *other = mode == 0 ? "autoDownloadLimitRadioButton" : "noDownloadLimitRadioButton";
        radio(&page, other)->click();
        QCOMPARE(ConfigFile().useDownloadLimit(), mode == 0 ? -1 : 0);
        QCOMPARE(ConfigFile().downloadLimit(), 123);
        // The two directions are stored apart, so a change to the download leaves the upload mode
        // as it was.
        QCOMPARE(ConfigFile().useUploadLimit(), mode);
    }

    void bothDirectionsOfferTheirChoicesInOneOrder()
    {
        NetworkSettings page;
        page.show();
        // The positions compared below are reliable only once the window has been laid out and
        // shown.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const auto choices = [&page](const char *box) {
            QList<QRadioButton *> buttons = child<QWidget>(&page, box)->findChildren<QRadioButton *>();
            // findChildren() follows the object tree, not the screen, so the buttons are sorted by
            // their vertical position.
            std::sort(buttons.begin(), buttons.end(), [](const QRadioButton *a, const QRadioButton *b) { return a->y() < b->y(); });
            QStringList texts;
            for (const QRadioButton *button : buttons)
                texts << button->text();
            return texts;
        };
        QCOMPARE(choices("downloadBox"), (QStringList{"Limit to", "No limit", "Limit automatically"}));
        QCOMPARE(choices("uploadBox"), choices("downloadBox"));
    }

    void runningEngineGetsTheNewLimits()
    {
        FolderFixture setup;
        Folder *folder = setup.addFolder(setup.definition());
        QVERIFY(folder);
        setup.writeRemote(QStringLiteral("big.bin"), QByteArray(1000, 'x'));
        const QString download = QStringLiteral("/remote.php/dav/files/alice/big.bin");
        // The download never gets an answer, which keeps the engine running while the limits
        // change.
        setup.server.addFault(silentFault("GET", download));
        folder->startSync();
        // The connection check's GET of the status comes first: wait for the download itself.
        QTRY_VERIFY(!setup.server.requests("GET", download).isEmpty());

        LogCapture log;
        NetworkSettings page;
        radio(&page, "downloadLimitRadioButton")->click();
        child<QSpinBox>(&page, "downloadSpinBox")->setValue(50);
        radio(&page, "autoUploadLimitRadioButton")->click();
        // Each of the three changes must reach the engine exactly once. The spin box value is
        // multiplied by 1000, so 50 becomes 50000, and the untouched box gives 80000. The upload
        // stays at 0 until the last click turns it to automatic.
        QCOMPARE(log.count(QStringLiteral("Network Limits (down/up)  80000 0")), 1);
        QCOMPARE(log.count(QStringLiteral("Network Limits (down/up)  50000 0")), 1);
        QCOMPARE(log.count(QStringLiteral("Network Limits (down/up)  50000 -75")), 1);
        // The silent download would not end by itself, so the sync is stopped before the fixture
        // goes away.
        folder->slotTerminateSync();
    }
};

QTEST_MAIN(TestNetworkSettings)
#include "testnetworksettings.moc"
