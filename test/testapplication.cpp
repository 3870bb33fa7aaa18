// SPDX-License-Identifier: GPL-2.0-or-later
// The application object in this process, on a manual clock and scripted prompts: messages of
// later starts, configuration migration, the tray wait, translations and the start-up boxes.
#include "account.h"
#include "accountmanager.h"
#include "application.h"
#include "configfile.h"
#include "desktopsession.h"
#include "logcapture.h"
#include "logger.h"
#include "manualclock.h"
#include "screenshot.h"
#include "scriptedprompt.h"
#include "skarvelsetupwizard.h"
#include "skarvelwizard.h"
#include "testutils.h"
#include "theme.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTranslator>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;
using namespace std::chrono_literals;
using SKV::Test::LogCapture;
using SKV::Test::ManualClock;
using SKV::Test::ScreenshotPrompt;
using SKV::Test::ScriptedPrompt;

namespace {

// Restores the environment variables a test changed.
class EnvironmentGuard
{
public:
    // Keeps the value found at the first change of a name. A second call for the same name does
    // not overwrite it, so the destructor returns to the state before the test and not to a value
    // in between.
    void set(const char *name, const QByteArray &value)
    {
        if (!_saved.contains(name))
            _saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt);
        qputenv(name, value);
    }
    ~EnvironmentGuard()
    {
        // A variable that was not set at all is stored as nullopt and removed again. That differs
        // from one that was set but empty, which gets its empty value back.
        for (auto it = _saved.cbegin(); it != _saved.cend(); ++it) {
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }

private:
    QHash<QByteArray, std::optional<QByteArray>> _saved;
};

// Plays a desktop on the offscreen platform, with the tray the test describes.
class DesktopGuard
{
public:
    // The tray check is kept until the guard goes, so variables that a lambda captures by
    // reference have to be declared before the guard, as the counters in the tray tests are.
    explicit DesktopGuard(std::function<bool()> tray = [] { return true; })
    {
        DesktopSession::setHeadlessOverride(false);
        DesktopSession::setSystemTrayCheck(std::move(tray));
    }
    ~DesktopGuard()
    {
        // Clears both overrides, so tests without a guard run without a display again.
        DesktopSession::setHeadlessOverride(std::nullopt);
        DesktopSession::setSystemTrayCheck({});
    }
};

// Returns bare file names without the folder; resetMigrationState() puts the folder in front
// before it deletes them.
QStringList backupsIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.backup_*")}, QDir::Files);
}

} // namespace

class TestApplication : public QObject
{
    Q_OBJECT
public:
    // The application and the clock are created in main() and outlive this object, which merely
    // points to them. The extra arguments are also why the usual QTEST_MAIN cannot create the
    // test.
    TestApplication(Application *app, ManualClock *clock, std::chrono::milliseconds startedAt)
        : _app(app)
        , _clock(clock)
        , _startedAt(startedAt)
    {
    }

private:
    // Calls the slot by name through the meta-object system. Sender and receiver live in the same
    // thread, so the message has been handled when this returns and the log can be checked at
    // once.
    void sendMessage(const QString &message)
    {
        QVERIFY(QMetaObject::invokeMethod(_app, "slotParseMessage", Q_ARG(QString, message), Q_ARG(QObject *, nullptr)));
    }
    // Encodes the arguments the way a later start would, with the program name in front, and feeds
    // them to the running application.
    void forward(const QStringList &arguments) { sendMessage(Application::optionsMessage(QStringList{"Vantora"} + arguments)); }

    QString configFolder() const { return ConfigFile().configPath(); }
    void writeConfig(const QString &key, const QVariant &value)
    {
        // The settings object writes its changes to disk when it goes out of scope, so the
        // application finds the new value on its next read.
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        settings.setValue(key, value);
    }
    QVariant readConfig(const QString &key)
    {
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        return settings.value(key);
    }
    // Removes backups, the extra file, the stored accounts and the warning flag, so that each
    // migration test counts its own results. The version key stays, and the tests that call this
    // to prepare a migration set it themselves.
    void resetMigrationState()
    {
        for (const QString &name : backupsIn(configFolder()))
            QFile::remove(configFolder() + name);
        QFile::remove(configFolder() + QStringLiteral("other.cfg"));
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        // Removing the group name also removes the keys below it, such as "Accounts/version".
        settings.remove(QStringLiteral("Accounts"));
        settings.remove(QStringLiteral("showConfigBackupWarning"));
    }

    Application *_app;
    ManualClock *_clock;
    std::chrono::milliseconds _startedAt;

private Q_SLOTS:
    // Runs first: it measures the uptime from the application's construction.
    void showMainDialogNeedsTenSecondsOfUptime()
    {
        DesktopGuard desktop;
        LogCapture log;
        // Guards the calculation below: if more time had already passed, the clock would have to
        // go backwards.
        QVERIFY(_clock->now() - _startedAt < 9999ms);
        // Brings the uptime to exactly 9999 ms. If 200 ms had passed since the start, the clock
        // would advance by 9799 ms.
        _clock->advance(9999ms - (_clock->now() - _startedAt));
        sendMessage(QStringLiteral("MSG_SHOWMAINDIALOG"));
        QCOMPARE(log.count(QStringLiteral("Ignoring MSG_SHOWMAINDIALOG")), 1);
        QVERIFY(!SkarvelSetupWizard::runningInstance());

        // One more millisecond makes it 10000, and the same message is now accepted, so ten
        // seconds itself is already enough.
        _clock->advance(1ms);
        sendMessage(QStringLiteral("MSG_SHOWMAINDIALOG"));
        QVERIFY(SkarvelSetupWizard::runningInstance());
        // Without an account the setup wizard opens in place of the tray window.
        // showMainDialogWithAccountOpensTheTrayWindow covers the other branch.
        QCOMPARE(log.count(QStringLiteral("Showing the tray window")), 0);
        SkarvelSetupWizard::runningInstance()->wizard()->reject();
        QTRY_VERIFY(!SkarvelSetupWizard::runningInstance());
    }

    // No DesktopGuard here, so the session has no display. It also relies on no account being
    // present, which holds because the test that adds one comes later in the class.
    void withoutDisplayNoAccountExplainsTheCommandLine()
    {
        LogCapture log;
        QVERIFY(QMetaObject::invokeMethod(_app, "slotCheckConnection"));
        QCOMPARE(log.count(QStringLiteral("Set one up from the command line")), 1);
        QCOMPARE(log.count(QStringLiteral("slotOpenSettingsDialog")), 0);
    }

    void forwardedLogWindowTogglesEachTime()
    {
        LogCapture log;
        forward({QStringLiteral("--logwindow")});
        forward({QStringLiteral("-l")});
        QCOMPARE(log.count(QStringLiteral("Toggling the log window")), 2);
        // Another logging option must not count as a request for the window, so the number stays
        // at 2.
        forward({QStringLiteral("--logdebug")});
        QCOMPARE(log.count(QStringLiteral("Toggling the log window")), 2);
    }

    void forwardedStartOnlyAndBadOptionsAreIgnored()
    {
        LogCapture log;
        const QString before = configFolder();
        QTemporaryDir other;
        // The configuration folder is fixed when the program starts. The option must not even
        // create the folder it names, as the check further down shows.
        forward({QStringLiteral("--confdir"), other.path() + QStringLiteral("/conf")});
        forward({QStringLiteral("--overrideserverurl"), QStringLiteral("https://other.example")});
        // One unknown option discards the whole message, so the valid "--quit" beside it has no
        // effect either.
        forward({QStringLiteral("--bogus"), QStringLiteral("--quit")});
        // Arguments separated by bars are not the expected list format, so this message is refused
        // before an option is read.
        sendMessage(QStringLiteral("MSG_PARSEOPTIONS:Vantora|--quit"));
        QCOMPARE(configFolder(), before);
        QVERIFY(!QFileInfo::exists(other.path() + QStringLiteral("/conf")));
        QVERIFY(readConfig(QStringLiteral("overrideServerUrl")).isNull());
        QCOMPARE(log.count(QStringLiteral("A later start asked to quit")), 0);
        QCOMPARE(log.count(QStringLiteral("Ignoring an options message that is no list")), 1);
    }

    // Only "cv://open/..." reaches the edit-locally manager; neither logs the link's token.
    void forwardedEditLocallyLinks()
    {
        // A long run of one letter cannot turn up in a log line by chance, so finding it would
        // mean the token was written out.
        const QString token(128, QLatin1Char('k'));
        LogCapture log;
        // "openx" begins with "open", so comparing just the beginning of the word would let this
        // link through. It must be stopped before the edit-locally code logs anything.
        forward({QStringLiteral("cv://openx/alice@h/a.txt?token=") + token});
        QCOMPARE(log.count(QStringLiteral("Ignoring a link that is not for local editing")), 1);
        QCOMPARE(log.count(QStringLiteral("corvane.gui.editlocally")), 0);
        // This link has the right form up to the account but names no file. The manager rejects
        // it, and its message shows the link without the part that holds the token.
        forward({QStringLiteral("cv://open/alice@h?token=") + token});
        QCOMPARE(log.count(QStringLiteral("Invalid URL for file local editing: alice@h")), 1);
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(token), qPrintable(line));
    }

    // The bar in the file name would split the argument if bars were separators. As a list element
    // it arrives in one piece.
    void forwardedArgumentWithBarArrivesWhole()
    {
        QTemporaryDir dir;
        const QString logFile = dir.path() + QStringLiteral("/a|b.log");
        forward({QStringLiteral("--logfile"), logFile});
        QVERIFY(QFileInfo::exists(logFile));
        // Not rotated away into the log folder of the start.
        QCOMPARE(Logger::instance()->logFile(), logFile);
        // Takes the logger off the file before the temporary folder is deleted.
        forward({QStringLiteral("--logfile"), QString()});
    }

    void argumentsAreLoggedWithoutTheAppPassword()
    {
        // Two places can hold a secret: the query of a link and the value after "--apppassword".
        // The last argument is that option without a value, which has to be kept as it is without
        // reading past the end of the list.
        const QStringList logged = Application::loggableArguments(
            {"Vantora", "cv://open/u@h/a.txt?token=t0k", "--userid", "u", "--apppassword", "s3cret", "--apppassword"});
        QCOMPARE(logged, QStringList({"Vantora", "cv://open/u@h/a.txt?***", "--userid", "u", "--apppassword", "***",
                                      "--apppassword"}));
        // Shows the exact message: a prefix and a JSON array. The bar stays inside its element and
        // the empty argument is kept, so positions do not shift.
        QCOMPARE(Application::optionsMessage({"Vantora", "a|b", ""}), QStringLiteral("MSG_PARSEOPTIONS:[\"Vantora\",\"a|b\",\"\"]"));
    }

    // The user's flags come first and are kept; the program's own follow, with "--no-sandbox"
    // added for root. The last row has a trailing space, which must not end up as a double space.
    void chromiumFlags_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<bool>("root");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("none") << QByteArray() << false << QByteArray("--disable-gpu");
        QTest::newRow("user's own kept") << QByteArray("--lang=de") << false << QByteArray("--lang=de --disable-gpu");
        QTest::newRow("root") << QByteArray() << true << QByteArray("--disable-gpu --no-sandbox");
        QTest::newRow("root with user's") << QByteArray("--lang=de ") << true << QByteArray("--lang=de --disable-gpu --no-sandbox");
    }

    void chromiumFlags()
    {
        QFETCH(QByteArray, user);
        QFETCH(bool, root);
        QFETCH(QByteArray, expected);
        QCOMPARE(Application::chromiumFlags(user, root), expected);
    }

    void openVirtualFileOnlyWarns()
    {
        LogCapture log;
        _app->openVirtualFile(QStringLiteral("/tmp/report.pdf"));
        _app->openVirtualFile(QStringLiteral("/nowhere/report.pdf.vantora"));
        // Outside every sync folder, with or without the placeholder suffix.
        QCOMPARE(log.count(QStringLiteral("Can't find sync folder for")), 2);
    }

    // With the stored version equal to the running one, the migration has to leave the file byte
    // for byte as it was. The extra file is there to show that it is not backed up either.
    void unchangedVersionWritesNothing()
    {
        resetMigrationState();
        writeConfig(QStringLiteral("clientVersion"), Theme::instance()->version());
        QVERIFY(SKV::Test::writeFile(configFolder() + QStringLiteral("other.cfg"), "[General]\n"));
        const QByteArray before = SKV::Test::readFile(ConfigFile().configFile());
        QVERIFY(_app->configVersionMigration());
        QVERIFY(backupsIn(configFolder()).isEmpty());
        QCOMPARE(SKV::Test::readFile(ConfigFile().configFile()), before);
    }

    void changedVersionBacksUpOnceAndRenamesNothing()
    {
        resetMigrationState();
        writeConfig(QStringLiteral("clientVersion"), QStringLiteral("3.8.0"));
        QVERIFY(SKV::Test::writeFile(configFolder() + QStringLiteral("other.cfg"), "[General]\nkept=1\n"));
        QVERIFY(_app->configVersionMigration());
        // Two files lie in the folder, the program's own configuration and "other.cfg", and each
        // gets one backup.
        QCOMPARE(backupsIn(configFolder()).size(), 2);
        QCOMPARE(SKV::Test::readFile(configFolder() + QStringLiteral("other.cfg")), QByteArray("[General]\nkept=1\n"));
        QCOMPARE(readConfig(QStringLiteral("clientVersion")).toString(), Theme::instance()->version());

        // The first run stored the current version, so the second finds nothing to do and the
        // number of backups stays at 2.
        QVERIFY(_app->configVersionMigration());
        QCOMPARE(backupsIn(configFolder()).size(), 2);
    }

    // Closing the box without a button counts as "Quit", so an unanswered question does not lead
    // to deleted settings.
    void backupWarning_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("continues");
        QTest::newRow("quit") << QStringLiteral("Quit") << false;
        QTest::newRow("closed") << QString() << false;
        QTest::newRow("continue") << QStringLiteral("Continue") << true;
    }

    void backupWarning()
    {
        QFETCH(QString, button);
        QFETCH(bool, continues);
        DesktopGuard desktop;
        resetMigrationState();
        // As text, "3.10.0" would sort before "3.8.0". Here it has to bring up the wording for
        // newer versions, while 3.8.0 gets the one for older versions in backupWarningScreenshot.
        writeConfig(QStringLiteral("clientVersion"), QStringLiteral("3.10.0"));
        writeConfig(QStringLiteral("showConfigBackupWarning"), true);
        writeConfig(QStringLiteral("Accounts/version"), 3);
        ScriptedPrompt prompt;
        // In the row "closed" no answer is scripted, which stands for a box closed without
        // pressing a button.
        if (!button.isEmpty())
            prompt.answer(QStringLiteral("config-backup-warning"), button);

        QCOMPARE(_app->configVersionMigration(), continues);
        QCOMPARE(prompt.asked(), QStringList{QStringLiteral("config-backup-warning")});
        QVERIFY(prompt.lastMessage().text.contains(QStringLiteral("newer versions")));
        QVERIFY(prompt.lastMessage().text.contains(QStringLiteral("<b>deleting these settings</b>")));
        // After "Continue" the key is deleted and the version is updated. Otherwise both stay as
        // they were, so the same question can come up at the next start.
        QCOMPARE(readConfig(QStringLiteral("Accounts/version")).isNull(), continues);
        QCOMPARE(readConfig(QStringLiteral("clientVersion")).toString(),
                 continues ? Theme::instance()->version() : QStringLiteral("3.10.0"));
    }

    // The same settings as in backupWarning, but without a DesktopGuard. Nobody can be asked, so
    // the migration goes on, updates the version and deletes nothing.
    void backupWarningWithoutDisplayKeepsTheKeys()
    {
        resetMigrationState();
        writeConfig(QStringLiteral("clientVersion"), QStringLiteral("3.10.0"));
        writeConfig(QStringLiteral("showConfigBackupWarning"), true);
        writeConfig(QStringLiteral("Accounts/version"), 3);
        ScriptedPrompt prompt;
        QVERIFY(_app->configVersionMigration());
        QVERIFY(prompt.asked().isEmpty());
        QCOMPARE(readConfig(QStringLiteral("Accounts/version")).toInt(), 3);
        QCOMPARE(readConfig(QStringLiteral("clientVersion")).toString(), Theme::instance()->version());
        // Clears the accounts key and the warning flag, which this run leaves in the file, so that
        // later tests do not meet them.
        resetMigrationState();
    }

    void backupWarningScreenshot()
    {
        DesktopGuard desktop;
        resetMigrationState();
        writeConfig(QStringLiteral("clientVersion"), QStringLiteral("3.8.0"));
        writeConfig(QStringLiteral("showConfigBackupWarning"), true);
        ScreenshotPrompt prompt;
        prompt.answer(QStringLiteral("Continue"));
        QVERIFY(_app->configVersionMigration());
        QVERIFY(prompt.lastSaved());
        QVERIFY(prompt.lastTexts().contains(QStringLiteral("Quit")));
        QVERIFY(prompt.lastTexts().contains(QStringLiteral("Continue")));
        // The first text is the message itself; the button captions are further entries in the
        // same list.
        QVERIFY(prompt.lastTexts().first().contains(QStringLiteral("older versions")));
        resetMigrationState();
    }

    void configErrorScreenshot()
    {
        ScreenshotPrompt prompt;
        prompt.answer(QStringLiteral("Quit Vantora"));
        // Shows the box directly from the message that the application builds, so no unreadable
        // configuration file has to be produced for it.
        QCOMPARE(prompt.ask(Application::configErrorMessage(ConfigFile().configFile())), 0);
        QVERIFY(prompt.lastSaved());
        QVERIFY(prompt.lastTexts().contains(QStringLiteral("Quit Vantora")));
        QVERIFY(prompt.lastTexts().contains(QStringLiteral("Error accessing the configuration file")));
    }

    void trayWaitOnXfceWarnsAfterThirtyChecks()
    {
        int checks = 0;
        DesktopGuard desktop([&checks] {
            ++checks;
            return false;
        });
        EnvironmentGuard env;
        env.set("XDG_CURRENT_DESKTOP", "XFCE");
        // An appmenu theme in the surrounding environment would skip the wait, as
        // trayWaitSkippedForAppmenu shows, so the variable is emptied.
        env.set("QT_QPA_PLATFORMTHEME", "");
        ScreenshotPrompt prompt;
        // The clock is shared by the whole run and may have counted sleeps before, so the
        // difference is what gets compared.
        const int sleepsBefore = _clock->sleepCount();
        _app->waitForSystemTray();
        QCOMPARE(_clock->sleepCount() - sleepsBefore, 30);
        QVERIFY(prompt.lastSaved());
        QCOMPARE(QFileInfo(SKV::Test::screenshotPath(QStringLiteral("tray-warning"))).exists(), true);
        QVERIFY(prompt.lastTexts().contains(QStringLiteral("System Tray not available")));
        QVERIFY(prompt.lastTexts().first().contains(QStringLiteral("\"trayer\"")));
        // The tray is looked at 32 times against 30 sleeps: thirty checks belong to the wait, and
        // there is one more on either side of it.
        QCOMPARE(checks, 1 + 30 + 1);
    }

    void trayWaitSkippedForAppmenu()
    {
        DesktopGuard desktop([] { return false; });
        EnvironmentGuard env;
        // This platform theme ends the function early. Although the tray is missing, there must be
        // no sleep and no warning.
        env.set("QT_QPA_PLATFORMTHEME", "appmenu-qt5");
        ScriptedPrompt prompt;
        const int sleepsBefore = _clock->sleepCount();
        _app->waitForSystemTray();
        QCOMPARE(_clock->sleepCount(), sleepsBefore);
        QVERIFY(prompt.asked().isEmpty());
    }

    void trayThatAppearsIsTriedAgain()
    {
        int checks = 0;
        // Answers false three times and true from the fourth call on, so the tray turns up in the
        // middle of the wait.
        DesktopGuard desktop([&checks] { return ++checks > 3; });
        EnvironmentGuard env;
        // Written in small letters here and in capitals in the test above, so the desktop's name
        // has to be recognised in either case.
        env.set("XDG_CURRENT_DESKTOP", "xfce");
        env.set("QT_QPA_PLATFORMTHEME", "");
        ScriptedPrompt prompt;
        LogCapture log;
        _app->waitForSystemTray();
        QVERIFY(prompt.asked().isEmpty());
        QCOMPARE(log.count(QStringLiteral("Trying tray icon, tray available: true")), 1);
        QCOMPARE(log.count(QStringLiteral("Showing the tray icon again")), 1);
    }

    void trayWaitWithoutDisplayDoesNothing()
    {
        // Sets just the tray check and leaves the session without a display, which has to be
        // enough to skip the wait.
        DesktopSession::setSystemTrayCheck([] { return false; });
        const int sleepsBefore = _clock->sleepCount();
        _app->waitForSystemTray();
        DesktopSession::setSystemTrayCheck({});
        QCOMPARE(_clock->sleepCount(), sleepsBefore);
    }

    void languages_data()
    {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QString>("uiLang");
        QTest::addColumn<QString>("hello");
        // English needs no catalogue because the source texts are English. The search has to stop
        // at it and must not go on to "de".
        QTest::newRow("en-US without catalogue") << QStringList{"en-US", "de"} << QStringLiteral("en_US") << QStringLiteral("Hello");
        QTest::newRow("unknown only") << QStringList{"xx-YY"} << QStringLiteral("C") << QStringLiteral("Hello");
        // The unknown "xx" is passed over, and the script name "zh-Hans" has to lead to the
        // catalogue for zh_CN.
        QTest::newRow("zh-Hans") << QStringList{"xx", "zh-Hans"} << QStringLiteral("zh_CN") << QString::fromUtf8("你好");
    }

    void languages()
    {
        QFETCH(QStringList, languages);
        QFETCH(QString, uiLang);
        QFETCH(QString, hello);
        const QString catalogue = Application::applicationTrPath() + QStringLiteral("client_zh_CN.qm");
        // QFile::copy() does not overwrite, so the file is removed again after loading; otherwise
        // the next row would fail here.
        QVERIFY(QFile::copy(QStringLiteral(TEST_CATALOGUE), catalogue));
        // Clears the result of the previous row, so a call that sets nothing cannot pass with an
        // old value.
        _app->setProperty("ui_lang", QVariant());
        _app->setupTranslationsFor(languages);
        QFile::remove(catalogue);
        QCOMPARE(_app->property("ui_lang").toString(), uiLang);
        QCOMPARE(QCoreApplication::translate("TestCatalogue", "Hello"), hello);
        // Translators stay installed for the whole process. They are taken out and deleted so that
        // the Chinese texts do not reach later rows or tests; findChildren() returns its own list,
        // which deleting does not change.
        const auto translators = _app->findChildren<QTranslator *>();
        for (QTranslator *translator : translators) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }

    void showMainDialogWithAccountOpensTheTrayWindow()
    {
        DesktopGuard desktop;
        LogCapture log;
        // The account stays with the manager for the rest of the run. Tests that count on having
        // none must therefore stand before this one, since Qt Test runs the slots in the order of
        // their declaration.
        AccountManager::instance()->addAccount(Account::create());
        // Adds the full ten seconds, so the uptime limit is passed even when this test is run by
        // itself.
        _clock->advance(10000ms);
        sendMessage(QStringLiteral("MSG_SHOWMAINDIALOG"));
        QCOMPARE(log.count(QStringLiteral("Showing the tray window")), 1);
        QVERIFY(!SkarvelSetupWizard::runningInstance());
    }

    // The folder an older version kept its configuration in has this program's name too: it is
    // the program's own data folder, which must stay where it is.
    void ownDataFolderIsNotMoved()
    {
        const QString original = ConfigFile().configPath();
        const QString ownFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Vantora");
        QTemporaryDir target;
        const QString newFolder = target.path() + QStringLiteral("/config");
        // The configuration has to lie elsewhere first, so that there is a target to which the old
        // folder could be moved at all.
        QVERIFY(ConfigFile::setConfDir(newFolder));
        QVERIFY(SKV::Test::writeFile(ownFolder + QStringLiteral("/kept.cfg"), "[General]\n"));

        _app->moveOldConfigFolder();
        // Three signs of a move are ruled out: the file gone from its place, the folder replaced
        // by a link, and a copy in the new location.
        QVERIFY(QFileInfo(ownFolder + QStringLiteral("/kept.cfg")).isFile());
        QVERIFY(!QFileInfo(ownFolder).isSymLink());
        QVERIFY(!QFileInfo::exists(newFolder + QStringLiteral("/kept.cfg")));
        // The setting holds for the whole process and the temporary folder is about to be deleted,
        // so the former path is put back.
        ConfigFile::setConfDir(original);
    }
};

int main(int argc, char *argv[])
{
    // The clock goes first: the application builds its timers on it.
    ManualClock clock;
    // Read before the application is created, so the uptime computed from it is no shorter than
    // the application's own.
    const auto startedAt = clock.now();
    // The application is given a count of one and so sees the program name alone. The real
    // arguments belong to the test runner and go to qExec().
    int appArgc = 1;
    Application app(appArgc, argv);
    TestApplication test(&app, &clock, startedAt);
    return QTest::qExec(&test, argc, argv);
}

#include "testapplication.moc"
