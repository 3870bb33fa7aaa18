// SPDX-License-Identifier: GPL-2.0-or-later
// The application's paths that need a display, on the offscreen platform playing a desktop with
// a tray: the setup wizard when the last account goes (and not at shutdown), the end of the
// wizard, and a change of the network configuration.
#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "application.h"
#include "desktopintegration.h"
#include "desktopsession.h"
#include "guiconstants.h"
#include "logcapture.h"
#include "manualclock.h"
#include "skarvelsetupwizard.h"
#include "skarvelwizard.h"
#include "systray.h"
#include "theme.h"

#include <QNetworkConfigurationManager>
#include <QTest>

#include <cstdio>

using namespace SKV;
using SKV::Test::LogCapture;
using SKV::Test::ManualClock;

namespace {
void closeWizard()
{
    if (SkarvelSetupWizard *driver = SkarvelSetupWizard::runningInstance())
        driver->wizard()->reject();
    QTRY_VERIFY(!SkarvelSetupWizard::runningInstance());
}

// Accounts without a server: nothing but their states matters here.
AccountState *addAccount()
{
    return AccountManager::instance()->addAccount(Account::create());
}

void removeAllAccounts()
{
    const auto accounts = AccountManager::instance()->accounts();
    for (const AccountStatePtr &state : accounts)
        AccountManager::instance()->deleteAccount(state.data());
}
} // namespace

class TestApplicationDesktop : public QObject
{
    Q_OBJECT
public:
    explicit TestApplicationDesktop(Application *app)
        : _app(app)
    {
    }

private:
    Timer *connectionTimer() const
    {
        const auto timers = _app->findChildren<Timer *>();
        for (Timer *timer : timers) {
            if (timer->interval() == GuiConstants::connectionCheckInterval)
                return timer;
        }
        return nullptr;
    }

    Application *_app;

private Q_SLOTS:
    void init()
    {
        // Without an account the start opens the wizard; each test begins without one.
        QTest::qWait(0);
        closeWizard();
    }

    void cleanup()
    {
        removeAllAccounts();
        closeWizard();
        Utility::setLaunchOnStartup(Theme::instance()->appName(), Theme::instance()->appNameGUI(), false);
    }

    void lastAccountGoneOpensTheWizard()
    {
        AccountState *first = addAccount();
        AccountState *second = addAccount();
        AccountManager::instance()->deleteAccount(first);
        QVERIFY(!SkarvelSetupWizard::runningInstance());
        AccountManager::instance()->deleteAccount(second);
        QVERIFY(SkarvelSetupWizard::runningInstance());
    }

    void acceptedWizard_data()
    {
        QTest::addColumn<int>("accounts");
        QTest::newRow("first account") << 1;
        QTest::newRow("another account") << 2;
    }
    void acceptedWizard()
    {
        QFETCH(int, accounts);
        Timer *timer = connectionTimer();
        QVERIFY(timer);
        timer->stop();
        for (int i = 0; i < accounts; ++i)
            addAccount();
        Systray::instance()->hideWindow(); // a new account shows it

        _app->slotskarvelWizardDone(QDialog::Accepted);
        QVERIFY(timer->isActive());
        QCOMPARE(Utility::hasLaunchOnStartup(Theme::instance()->appName()), accounts == 1);
        QVERIFY(Systray::instance()->isOpen());
    }

    void rejectedWizardChangesNothing()
    {
        Timer *timer = connectionTimer();
        timer->stop();
        addAccount();
        Systray::instance()->hideWindow(); // a new account shows it
        _app->slotskarvelWizardDone(QDialog::Rejected);
        QVERIFY(!timer->isActive());
        QVERIFY(!Utility::hasLaunchOnStartup(Theme::instance()->appName()));
        QVERIFY(!Systray::instance()->isOpen());
    }

    void activeNetworkChecksTheAccounts()
    {
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        const auto active = QNetworkConfigurationManager().allConfigurations(QNetworkConfiguration::Active);
        if (active.isEmpty())
            QSKIP("No active network configuration here");
        addAccount();
        QTest::qWait(0);
        LogCapture log;
        const auto checks = [&log] {
            return log.count(QStringLiteral("check connectivity")) + log.count(QStringLiteral("timer has not expired"));
        };

        QVERIFY(QMetaObject::invokeMethod(_app, "slotSystemOnlineConfigurationChanged", Q_ARG(QNetworkConfiguration, QNetworkConfiguration())));
        QTest::qWait(0);
        QCOMPARE(checks(), 0);

        QVERIFY(QMetaObject::invokeMethod(_app, "slotSystemOnlineConfigurationChanged", Q_ARG(QNetworkConfiguration, active.first())));
        QTRY_COMPARE(checks(), 1);
        QT_WARNING_POP
    }
};

int main(int argc, char *argv[])
{
    // The clock goes first: the application builds its timers on it.
    ManualClock clock;
    DesktopSession::setHeadlessOverride(false);
    DesktopSession::setSystemTrayCheck([] { return true; });
    int status = 0;
    {
        int appArgc = 1;
        Application app(appArgc, argv);
        TestApplicationDesktop test(&app);
        status = QTest::qExec(&test, argc, argv);
        // The accounts still there at the end go with the application, and start no wizard.
        addAccount();
    }
    if (SkarvelSetupWizard::runningInstance()) {
        std::fprintf(stderr, "FAIL: removing the accounts at shutdown opened the setup wizard\n");
        return 1;
    }
    return status;
}

#include "testapplicationdesktop.moc"
