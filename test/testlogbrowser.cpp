// SPDX-License-Identifier: GPL-2.0-or-later
// The log window: what it stores, how it moves the running log to the private temporary folder,
// "Open folder", F12, and the tray controller's toggle of the real window.
#include "configfile.h"
#include "logbrowser.h"
#include "logger.h"
#include "screenshot.h"
#include "skarvelgui.h"
#include "urlrecorder.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {

// Opens the settings file afresh and returns full key names such as "LogBrowser/geometry". They
// are sorted because the lists are compared entry by entry.
QStringList storedKeys()
{
    QStringList keys = QSettings(ConfigFile().configFile(), QSettings::IniFormat).allKeys();
    keys.sort();
    return keys;
}

// Finds the check box by type alone, so it relies on the logging switch being the first one in the
// window. A second check box could change which one the tests operate. The push button is looked
// up in the same way.
QCheckBox *loggingSwitch(LogBrowser &browser)
{
    return browser.findChild<QCheckBox *>();
}

// The application's list of top-level widgets includes hidden ones, so a window that was toggled
// off is still found. Returns null when no log window exists at all.
LogBrowser *topLevelLogBrowser()
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (auto *browser = qobject_cast<LogBrowser *>(widget))
            return browser;
    }
    return nullptr;
}

} // namespace

// The Logger instance and the configuration file are shared by all tests here. init() and
// cleanup() reset them around every test and every data row, with one exception: cleanup() does
// not clear a folder set through setLogDir(), so a test that leaves one set must reset it itself.
class TestLogBrowser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Without a settings file the switch starts unchecked. It makes no difference if the file does
    // not exist.
    void init() { QFile::remove(ConfigFile().configFile()); }
    // Runs after failed tests too. Logging is stopped before the folder is deleted, so no open log
    // file is removed from under the logger.
    void cleanup()
    {
        Logger::instance()->disableTemporaryFolderLogDir();
        Logger::instance()->setLogFile(QString());
        QDir(Logger::instance()->temporaryFolderLogDirPath()).removeRecursively();
    }

    void openingAndClosingStoreOnlyTheGeometry()
    {
        // Puts a key into the file first, so the comparison also shows that settings which were
        // already there survive.
        ConfigFile().setMonoIcons(true);
        QStringList before = storedKeys();
        {
            // The inner scope destroys the window before the keys are read again, so whatever it
            // stores on closing or in its destructor is counted.
            LogBrowser browser;
            QCOMPARE(browser.windowTitle(), QStringLiteral("Log Output"));
            QVERIFY(!loggingSwitch(browser)->isChecked());
            QVERIFY(saveScreenshot(&browser, QStringLiteral("log-window")));
            QVERIFY(browser.close());
            QVERIFY(!browser.isVisible());
        }
        before.append(QStringLiteral("LogBrowser/geometry"));
        before.sort();
        QCOMPARE(storedKeys(), before);
        QVERIFY(!Logger::instance()->isLoggingToFile());
    }

    // Rows with moves set are those where the switch may redirect the log: nothing is being
    // logged, or the log is in the default folder. A file or folder given on the command line must
    // stay in use.
    void switchMovesTheLogToThePrivateFolder_data()
    {
        QTest::addColumn<QString>("logFile");
        QTest::addColumn<QString>("logDir");
        QTest::addColumn<bool>("moves");
        QTest::newRow("no log") << QString() << QString() << true;
        QTest::newRow("configured folder") << QString() << ConfigFile().logDir() << true;
        QTest::newRow("command-line file") << QStringLiteral("given.log") << QString() << false;
        QTest::newRow("command-line folder") << QString() << QStringLiteral("given") << false;
    }
    void switchMovesTheLogToThePrivateFolder()
    {
        QFETCH(QString, logFile);
        QFETCH(QString, logDir);
        QFETCH(bool, moves);
        QTemporaryDir dir;
        Logger *logger = Logger::instance();
        const QString folder = logger->temporaryFolderLogDirPath();
        // The added slash makes sure that the folder lies below the private one: "/tmp/p2/logs"
        // starts with "/tmp/p" but not with "/tmp/p/".
        QVERIFY(folder.startsWith(Logger::privateTempFolderPath() + QLatin1Char('/')));
        if (!logDir.isEmpty()) {
            // ConfigFile().logDir() is used as it is if absolute, while the relative name "given"
            // is placed in this test's temporary directory.
            const QString given = QDir::isAbsolutePath(logDir) ? logDir : dir.filePath(logDir);
            QVERIFY(QDir().mkpath(given));
            logger->setLogDir(given);
            logger->enterNextLogFile();
        } else if (!logFile.isEmpty()) {
            logger->setLogFile(dir.filePath(logFile));
        }
        const QString before = logger->logFile();

        LogBrowser browser;
        // The check box signals only a change of state. It starts unchecked because init() removed
        // the stored setting, so this call really triggers the switch.
        loggingSwitch(browser)->setChecked(true);
        QVERIFY(ConfigFile().automaticLogDir());
        QVERIFY(logger->isLoggingToFile());
        if (!moves) {
            // Not using the temporary folder: switching off only stores the setting.
            QCOMPARE(logger->logFile(), before);
            loggingSwitch(browser)->setChecked(false);
            QVERIFY(!ConfigFile().automaticLogDir());
            QCOMPARE(logger->logFile(), before);
            // In the command-line folder case this is the only reset of the log folder. The rows
            // that move need none, since switching off already leaves logDir() empty.
            logger->setLogDir(QString());
            return;
        }
        QCOMPARE(logger->logDir(), folder);
        QVERIFY(logger->logFile().startsWith(folder + QLatin1Char('/')));
        QVERIFY(logger->logDebug());

        loggingSwitch(browser)->setChecked(false);
        QVERIFY(!ConfigFile().automaticLogDir());
        QVERIFY(logger->logDir().isEmpty());
        QVERIFY(!logger->isLoggingToFile());
        QVERIFY(!logger->logDebug());

        // A reopened window shows the stored switch and changes nothing.
        ConfigFile().setAutomaticLogDir(true);
        LogBrowser reopened;
        QVERIFY(loggingSwitch(reopened)->isChecked());
        QVERIFY(!logger->isLoggingToFile());
    }

    void openFolderCreatesAndOpensThePrivateFolder()
    {
        // Must exist before the click, so that it receives the URL the window asks to open.
        UrlRecorder urls;
        const QString folder = Logger::instance()->temporaryFolderLogDirPath();
        // Holds only because cleanup() removes the folder after each test; otherwise the click
        // would not prove that the window creates it.
        QVERIFY(!QFileInfo::exists(folder));
        LogBrowser browser;
        browser.findChild<QPushButton *>()->click();
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(urls.opened, QList<QUrl>{QUrl::fromLocalFile(folder)});
        QVERIFY(!ConfigFile().automaticLogDir());
    }

    void showsWhereTheProgramLogsNow_data()
    {
        QTest::addColumn<QString>("logFile");
        QTest::addColumn<QString>("logDir");
        QTest::newRow("not to a file") << QString() << QString();
        QTest::newRow("command-line folder") << QString() << QStringLiteral("given");
        QTest::newRow("command-line file") << QStringLiteral("given/single.log") << QString();
    }
    void showsWhereTheProgramLogsNow()
    {
        QFETCH(QString, logFile);
        QFETCH(QString, logDir);
        QTemporaryDir dir;
        // Needed for the file row as well: "given/single.log" can be opened only if its folder
        // exists.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("given"))));
        Logger *logger = Logger::instance();
        if (!logDir.isEmpty()) {
            logger->setLogDir(dir.filePath(logDir));
            logger->enterNextLogFile();
        } else if (!logFile.isEmpty()) {
            logger->setLogFile(dir.filePath(logFile));
        }
        // A failing QVERIFY returns from the test at once, so the reset is tied to the scope and
        // not placed at the end.
        const auto restore = qScopeGuard([logger] { logger->setLogDir(QString()); });

        UrlRecorder urls;
        LogBrowser browser;
        browser.show();
        const QString shown = browser.findChild<QLabel *>(QStringLiteral("currentLogLabel"))->text();
        // The switch stays off: the setting is not what the program does now.
        QVERIFY(!loggingSwitch(browser)->isChecked());
        browser.findChild<QPushButton *>()->click();
        if (logFile.isEmpty() && logDir.isEmpty()) {
            QCOMPARE(shown, QStringLiteral("No log file is being written."));
            QCOMPARE(urls.opened, QList<QUrl>{QUrl::fromLocalFile(logger->temporaryFolderLogDirPath())});
            return;
        }
        // The label names exactly what was set, while the button opens a folder. For
        // "given/single.log" the label shows the file and the button opens "given"; for the folder
        // row both are "given".
        const QString where = dir.filePath(logDir.isEmpty() ? logFile : logDir);
        QCOMPARE(shown, QStringLiteral("Logs are now written to %1.").arg(where));
        QCOMPARE(urls.opened, QList<QUrl>{QUrl::fromLocalFile(dir.filePath(QStringLiteral("given")))});
        if (!logDir.isEmpty())
            QVERIFY(saveScreenshot(&browser, QStringLiteral("log-window-logdir")));
    }

    // Without logging options the program logs below its configuration folder.
    void showsTheDefaultLogFolder()
    {
        Logger *logger = Logger::instance();
        logger->setLogDir(ConfigFile().logDir());
        logger->enterNextLogFile();
        const auto restore = qScopeGuard([logger] { logger->setLogDir(QString()); });

        LogBrowser browser;
        browser.show();
        // absolutePath() drops a trailing slash, so adding "/logs" cannot produce a double one.
        const QString where = QDir(ConfigFile().configPath()).absolutePath() + QStringLiteral("/logs");
        QCOMPARE(browser.findChild<QLabel *>(QStringLiteral("currentLogLabel"))->text(),
                 QStringLiteral("Logs are now written to %1.").arg(where));
        QVERIFY(QFileInfo(where).isDir());
    }

    void f12Closes()
    {
        LogBrowser browser;
        browser.show();
        // Keyboard shortcuts in Qt depend on the active window, so the key is sent only once this
        // window is active.
        QVERIFY(QTest::qWaitForWindowActive(&browser));
        QTest::keyClick(&browser, Qt::Key_F12);
        QVERIFY(!browser.isVisible());
    }

    void trayControllerTogglesTheRealWindow()
    {
        skarvelGui gui(nullptr);
        // The lookup returns any log window in the process, so none may be left over before the
        // first toggle.
        QVERIFY(!topLevelLogBrowser());
        gui.slotToggleLogBrowser();
        LogBrowser *browser = topLevelLogBrowser();
        QVERIFY(browser);
        QVERIFY(browser->isVisible());
        gui.slotToggleLogBrowser();
        // The second toggle hides the window and keeps it: the same object must still be there,
        // and the third toggle shows it again.
        QCOMPARE(topLevelLogBrowser(), browser);
        QVERIFY(!browser->isVisible());
        gui.slotToggleLogBrowser();
        QVERIFY(browser->isVisible());
        // Deleted by hand so that no log window stays among the application's top-level widgets.
        delete browser;
    }
};

// The tests create real widgets, so this main function sets up a QApplication and needs a platform
// plugin to run.
QTEST_MAIN(TestLogBrowser)
#include "testlogbrowser.moc"
