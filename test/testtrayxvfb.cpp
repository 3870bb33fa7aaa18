// SPDX-License-Identifier: GPL-2.0-or-later
// The tray icon on a real X server with trayer as the tray host: the icon docks, and a click on
// it opens the tray window next to the icon.
#include "accountmanager.h"
#include "qmlwarningguard.h"
#include "screenshot.h"
#include "skarvelgui.h"
#include "systray.h"
#include "trayqml.h"
#include "user.h"
#include "usermodel.h"

#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

class TestTrayXvfb : public QObject
{
    Q_OBJECT
    QProcess _trayer;

private Q_SLOTS:
    void initTestCase()
    {
        _trayer.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("bottom"),
                                                 QStringLiteral("--align"), QStringLiteral("right"),
                                                 QStringLiteral("--widthtype"), QStringLiteral("request"),
                                                 QStringLiteral("--height"), QStringLiteral("32")});
        QVERIFY(_trayer.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
    }
    void cleanupTestCase()
    {
        _trayer.kill();
        _trayer.waitForFinished(5000);
    }

    void clickOpensTheWindowAtTheIcon()
    {
        QmlWarningGuard guard;
        AccountPtr account = AccountManager::createAccount();
        account->setUrl(QUrl(QStringLiteral("https://a.example")));
        account->setDavUser(QStringLiteral("alice"));
        skarvelGui gui(nullptr);
        gui.createTray();
        AccountManager::instance()->addAccount(account);
        Systray *tray = Systray::instance();
        tray->hideWindow(); // a new account opened it in the centre
        QQuickWindow *window = tray->trayWindow();
        QVERIFY(window);
        QVERIFY(!tray->useNormalWindow());
        // Docked into trayer's panel at the bottom of the screen.
        QTRY_VERIFY_WITH_TIMEOUT(tray->geometry().isValid() && tray->geometry().y() > 400, 10000);

        const QRect icon = tray->geometry();
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QString::number(icon.center().x()),
                       QString::number(icon.center().y()), QStringLiteral("click"), QStringLiteral("1")});
        QVERIFY(xdotool.waitForFinished(10000));
        QCOMPARE(xdotool.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(tray->isOpen(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(window->isExposed(), 10000);

        const QPoint expected = Systray::computeWindowPosition(tray->currentDesktop(), window->width(), window->height());
        QTRY_COMPARE_WITH_TIMEOUT(window->position(), expected, 5000);
        // The whole window: the account's header, the search field and the activities.
        QQuickItem *name = TrayQml::findItem(window, QStringLiteral("currentAccountName"));
        QVERIFY(name && name->isVisible());
        QCOMPARE(name->property("text").toString(), UserModel::instance()->currentUser()->name());
        for (const char *part : {"unifiedSearchField", "syncStatus", "trayActivityList"})
            QVERIFY2(TrayQml::findItem(window, QLatin1String(part))->isVisible(), part);
        QVERIFY(saveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), QStringLiteral("tray-icon-xvfb")));
    }
};

QTEST_MAIN(TestTrayXvfb)
#include "testtrayxvfb.moc"
