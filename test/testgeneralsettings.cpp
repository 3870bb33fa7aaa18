// SPDX-License-Identifier: GPL-2.0-or-later
// The General page with its debug archive and legal notice: what opening the page stores, the
// switches, autostart, monochrome icons, the editor button, and the archive read back with KZip.
#include "accountmanager.h"
#include "configfile.h"
#include "desktopintegration.h"
#include "folderfixture.h"
#include "generalsettings.h"
#include "ignorelisteditor.h"
#include "journaltestutils.h"
#include "legalnotice.h"
#include "logger.h"
#include "screenshot.h"
#include "scriptedprompt.h"
#include "testutils.h"
#include "theme.h"

#include <KZip>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {

// The test program is started with these after its own path (see main below).
const QStringList startArguments = {QStringLiteral("--logdebug"), QStringLiteral("--apppassword"),
                                    QStringLiteral("s3cret"), QStringLiteral("--apppassword=t0ken")};

const QByteArray lockToken = "LOCK-TOKEN-7f3a9c";

QVariant storedValue(const QString &key)
{
    return QSettings(ConfigFile().configFile(), QSettings::IniFormat).value(key);
}

template <typename T>
T *child(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QLatin1String(name));
}

QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x3c));
    palette.setColor(QPalette::ButtonText, Qt::white);
    return palette;
}

QString linkColor(const QPalette &palette)
{
    return QStringLiteral("color:%1;").arg(Theme::getBackgroundAwareLinkColor(palette.color(QPalette::Base)).name());
}

// The Qt boxes rendered to screenshots, with a scripted save-file answer.
class ArchivePrompt : public ScreenshotPrompt
{
public:
    explicit ArchivePrompt(const QString &fileName)
        : _fileName(fileName)
    {
    }
    QString saveFileName(const QString &, const QString &, const QString &, const QString &) override { return _fileName; }

private:
    QString _fileName;
};

} // namespace

class TestGeneralSettings : public QObject
{
    Q_OBJECT
    QTemporaryDir _dir;

    QString archivePath() const { return _dir.filePath(QStringLiteral("debug.zip")); }

private Q_SLOTS:
    void init()
    {
        QFile::remove(ConfigFile().configFile());
        QFile::remove(Utility::autostartFilePath());
        QFile::remove(archivePath());
        ConfigFile::setSystemConfigDir(_dir.filePath(QStringLiteral("etc")));
        QDir(ConfigFile::systemConfigDir()).removeRecursively();
        Logger::instance()->setLogDir(QString());
        Logger::instance()->setLogFile(QString());
        Theme::instance()->setSystrayUseMonoIcons(false);
    }
    void cleanupTestCase() { ConfigFile::setSystemConfigDir(QString()); }

    void openingChangesNoValueAndRewritesAutostart()
    {
        ConfigFile cfg;
        cfg.setMonoIcons(true);
        cfg.setOptionalServerNotifications(false);
        cfg.setShowCallNotifications(true);
        cfg.setNewBigFolderSizeLimit(true, 700);
        cfg.setConfirmExternalStorage(false);
        QVERIFY(writeFile(Utility::autostartFilePath(), "[Desktop Entry]\nExec=/old/place/vantora\n"));
        const QByteArray before = readFile(cfg.configFile());

        GeneralSettings page;
        QCOMPARE(readFile(cfg.configFile()), before);
        QVERIFY(child<QCheckBox>(&page, "autostartCheckBox")->isChecked());
        const QByteArray entry = readFile(Utility::autostartFilePath());
        QVERIFY(!entry.contains("/old/place/"));
        QVERIFY(entry.contains(QCoreApplication::applicationFilePath().toUtf8()));

        QVERIFY(child<QCheckBox>(&page, "monoIconsCheckBox")->isChecked());
        QCOMPARE(child<QSpinBox>(&page, "newFolderLimitSpinBox")->value(), 700);
        QVERIFY(!child<QCheckBox>(&page, "newExternalStorage")->isChecked());
        QVERIFY(child<QGroupBox>(&page, "updatesGroupBox")->isHidden());
        QVERIFY(child<QCheckBox>(&page, "crashreporterCheckBox")->isHidden());
        QVERIFY(child<QCheckBox>(&page, "showInExplorerNavigationPaneCheckBox")->isHidden());
        QCOMPARE(page.sizeHint().width(), 800);
    }

    void switches_data()
    {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("rewritesAll");
        QTest::newRow("monoIcons") << "monoIconsCheckBox" << "monoIcons" << QVariant(true) << true;
        QTest::newRow("optionalServerNotifications")
            << "serverNotificationsCheckBox" << "optionalServerNotifications" << QVariant(false) << false;
        QTest::newRow("showCallNotifications")
            << "callNotificationsCheckBox" << "showCallNotifications" << QVariant(false) << false;
        QTest::newRow("newBigFolderSizeLimit") << "newFolderLimitSpinBox" << "newBigFolderSizeLimit" << QVariant(1000) << true;
        QTest::newRow("useNewBigFolderSizeLimit")
            << "newFolderLimitCheckBox" << "useNewBigFolderSizeLimit" << QVariant(false) << true;
        QTest::newRow("confirmExternalStorage")
            << "newExternalStorage" << "confirmExternalStorage" << QVariant(false) << true;
    }
    void switches()
    {
        QFETCH(QString, widget);
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(bool, rewritesAll);
        GeneralSettings page;
        QWidget *control = page.findChild<QWidget *>(widget);
        if (auto *spinBox = qobject_cast<QSpinBox *>(control))
            spinBox->setValue(stored.toInt());
        else
            qobject_cast<QCheckBox *>(control)->click();

        QCOMPARE(storedValue(key).toString(), stored.toString());
        const QStringList savedTogether = {QStringLiteral("monoIcons"), QStringLiteral("crashReporter"),
                                           QStringLiteral("newBigFolderSizeLimit"),
                                           QStringLiteral("useNewBigFolderSizeLimit"),
                                           QStringLiteral("confirmExternalStorage")};
        for (const QString &other : savedTogether)
            QCOMPARE(storedValue(other).isValid(), rewritesAll || other == key);
        if (key == QLatin1String("useNewBigFolderSizeLimit"))
            QVERIFY(!child<QSpinBox>(&page, "newFolderLimitSpinBox")->isEnabled());
    }

    void systemWideValuesShow()
    {
        QSettings system(ConfigFile::systemConfigDir() + QLatin1Char('/') + Theme::instance()->appName()
                             + QStringLiteral(".conf"),
                         QSettings::IniFormat);
        system.setValue(QStringLiteral("newBigFolderSizeLimit"), 42);
        system.setValue(QStringLiteral("confirmExternalStorage"), false);
        system.sync();
        QVERIFY(QFileInfo::exists(system.fileName()));

        GeneralSettings page;
        QCOMPARE(child<QSpinBox>(&page, "newFolderLimitSpinBox")->value(), 42);
        QVERIFY(!child<QCheckBox>(&page, "newExternalStorage")->isChecked());
    }

    void negativeLimitShowsZeroUnchecked()
    {
        ConfigFile().setNewBigFolderSizeLimit(true, -5);
        GeneralSettings page;
        QCOMPARE(child<QSpinBox>(&page, "newFolderLimitSpinBox")->value(), 0);
        QVERIFY(!child<QCheckBox>(&page, "newFolderLimitCheckBox")->isChecked());
        QVERIFY(!child<QSpinBox>(&page, "newFolderLimitSpinBox")->isEnabled());
    }

    void callNotificationsFollowServerNotifications()
    {
        ConfigFile().setOptionalServerNotifications(false);
        ConfigFile().setShowCallNotifications(true);
        GeneralSettings page;
        auto *calls = child<QCheckBox>(&page, "callNotificationsCheckBox");
        QVERIFY(!calls->isChecked());
        QVERIFY(!calls->isEnabled());
        child<QCheckBox>(&page, "serverNotificationsCheckBox")->click();
        QVERIFY(calls->isEnabled());
        QVERIFY(ConfigFile().optionalServerNotifications());
    }

    void launchOnStartupCreatesAndRemovesTheEntry()
    {
        GeneralSettings page;
        QVERIFY(!QFileInfo::exists(Utility::autostartFilePath()));
        auto *autostart = child<QCheckBox>(&page, "autostartCheckBox");
        QCOMPARE(autostart->text(), QStringLiteral("&Launch on System Startup"));
        autostart->click();
        QVERIFY(Utility::autostartFilePath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/")));
        QVERIFY(QFileInfo::exists(Utility::autostartFilePath()));
        autostart->click();
        QVERIFY(!QFileInfo::exists(Utility::autostartFilePath()));
    }

    void monochromeIconsSwitchTheTrayAtOnce()
    {
        GeneralSettings page;
        QSignalSpy switched(Theme::instance(), &Theme::systrayUseMonoIconsChanged);
        auto *mono = child<QCheckBox>(&page, "monoIconsCheckBox");
        QCOMPARE(mono->isVisibleTo(&page), Theme::instance()->monoIconsAvailable());
        mono->click();
        QCOMPARE(switched.count(), 1);
        QVERIFY(Theme::instance()->systrayUseMonoIcons());
    }

    void secondEditorClickRaisesTheOpenOne()
    {
        GeneralSettings page;
        page.show();
        auto *button = child<QPushButton>(&page, "ignoredFilesButton");
        button->click();
        const QList<IgnoreListEditor *> editors = page.findChildren<IgnoreListEditor *>();
        QCOMPARE(editors.size(), 1);
        QPointer<IgnoreListEditor> editor = editors.first();
        QVERIFY(editor->isVisible());
        button->click();
        QCOMPARE(page.findChildren<IgnoreListEditor *>(), editors);
        editor->reject();
        QTRY_VERIFY(!editor);
        button->click();
        QCOMPARE(page.findChildren<IgnoreListEditor *>().size(), 1);
    }

    void accountAddedReloads()
    {
        GeneralSettings page;
        QVERIFY(child<QCheckBox>(&page, "newExternalStorage")->isChecked());
        ConfigFile().setConfirmExternalStorage(false);
        Q_EMIT AccountManager::instance()->accountAdded(nullptr);
        QVERIFY(!child<QCheckBox>(&page, "newExternalStorage")->isChecked());
    }

    void aboutAndScreenshots()
    {
        GeneralSettings page;
        auto *about = child<QLabel>(&page, "aboutLabel");
        QVERIFY(about->text().contains(linkColor(page.palette())));
        QVERIFY(saveScreenshot(&page, QStringLiteral("settings-general")));

        page.setPalette(darkPalette());
        page.slotStyleChanged();
        QVERIFY(about->text().contains(linkColor(darkPalette())));
        QVERIFY(saveScreenshot(&page, QStringLiteral("settings-general-dark")));
    }

    void legalNotice()
    {
        ScriptedPrompt prompt;
        QString shown;
        prompt.answerDialog(QStringLiteral("legal-notice"), [&shown](QDialog &dialog) {
            shown = dialog.findChild<QLabel *>(QStringLiteral("notice"))->text();
            dialog.findChild<QPushButton *>(QStringLiteral("closeButton"))->click();
            return true;
        });
        GeneralSettings page;
        child<QPushButton>(&page, "legalNoticeButton")->click();
        QCOMPARE(prompt.asked(), QStringList{QStringLiteral("legal-notice")});
        const QString expected = QStringLiteral("<p>Copyright (C) 2026 the Vantora developers</p>"
                                                "<p>Licensed under the GNU General Public License, version 2 or (at "
                                                "your option) any later version.</p><p>&nbsp;</p>")
            + Theme::replaceLinkColorStringBackgroundAware(Theme::instance()->aboutDetails(),
                                                           QApplication::palette().color(QPalette::Base));
        QCOMPARE(shown, expected);

        LegalNotice notice;
        QCOMPARE(notice.windowTitle(), QStringLiteral("Legal notice"));
        QVERIFY(saveScreenshot(&notice, QStringLiteral("legal-notice")));
        notice.setPalette(darkPalette());
        QVERIFY(notice.findChild<QLabel *>(QStringLiteral("notice"))->text().contains(linkColor(darkPalette())));
        QVERIFY(saveScreenshot(&notice, QStringLiteral("legal-notice-dark")));
    }

    void debugArchive()
    {
        FolderFixture setup;
        setup.manager->setSyncEnabled(false);
        QVERIFY(QDir().mkpath(setup.localPath(QStringLiteral("b"))));
        Folder *a = setup.addFolder(setup.definition(QStringLiteral("a")));
        // The same remote folder a second time: a journal of the same name.
        Folder *b = setup.addFolder(setup.definition(QStringLiteral("b"), setup.localPath(QStringLiteral("b"))));
        QVERIFY(a && b);
        const QString journalName = QFileInfo(a->journalDb()->databaseFilePath()).fileName();
        QCOMPARE(QFileInfo(b->journalDb()->databaseFilePath()).fileName(), journalName);
        QVERIFY(a->journalDb()->setFileRecord(fullRecord("kept.txt")));
        a->journalDb()->setE2EeLockedFolder("folder-id", lockToken);
        QCOMPARE(a->journalDb()->e2EeLockedFolders().size(), 1);

        QSettings config(ConfigFile().configFile(), QSettings::IniFormat);
        config.setValue(QStringLiteral("Proxy/pass"), QStringLiteral("cHJveHktc2VjcmV0"));
        config.setValue(QStringLiteral("Proxy/host"), QStringLiteral("proxy.example"));
        config.setValue(QStringLiteral("Accounts/0/url"), QUrl(QStringLiteral("https://alice:pw1@cloud.example/")));
        config.setValue(QStringLiteral("overrideServerUrl"), QStringLiteral("https://bob:pw2@other.example/x"));
        config.sync();

        const QString logDir = _dir.filePath(QStringLiteral("logs"));
        QVERIFY(writeFile(logDir + QStringLiteral("/b_Vantora.log"), "current\n"));
        QVERIFY(writeFile(logDir + QStringLiteral("/a_Vantora.log.gz"), "older"));
        QVERIFY(QDir().mkpath(logDir + QStringLiteral("/sub")));
        Logger::instance()->setLogDir(logDir);

        ScriptedPrompt prompt;
        prompt.answerSaveFile(QStringLiteral("debug-archive"), archivePath());
        GeneralSettings page;
        child<QPushButton>(&page, "debugArchiveButton")->click();
        QCOMPARE(prompt.lastSaveFileFilter(), QStringLiteral("Zip Archives (*.zip)"));
        QCOMPARE(prompt.lastMessage().name, QStringLiteral("debug-archive-created"));
        QCOMPARE(prompt.lastMessage().title, QStringLiteral("Debug Archive Created"));
        QCOMPARE(prompt.lastMessage().text, QStringLiteral("Debug archive is created at %1").arg(archivePath()));
        QCOMPARE(QFileInfo(archivePath()).permissions() & 0x0077, QFileDevice::Permissions());

        KZip zip(archivePath());
        QVERIFY(zip.open(QIODevice::ReadOnly));
        const QString configName = QFileInfo(ConfigFile().configFile()).fileName();
        QStringList entries = zip.directory()->entries();
        entries.sort();
        QStringList expected = {"__corvane_client_buildinfo.txt", "__corvane_client_parameters.txt", journalName,
                                configName, "logs", "b"};
        expected.sort();
        QCOMPARE(entries, expected);
        QVERIFY(zip.directory()->entry(QStringLiteral("b/") + journalName)->isFile());
        QStringList logs = static_cast<const KArchiveDirectory *>(zip.directory()->entry(QStringLiteral("logs")))->entries();
        logs.sort();
        QCOMPARE(logs, (QStringList{"a_Vantora.log.gz", "b_Vantora.log"}));

        const KArchiveFile *parameters = zip.directory()->file(QStringLiteral("__corvane_client_parameters.txt"));
        QCOMPARE(QString::fromUtf8(parameters->data()),
                 QStringList(QStringList{QCoreApplication::arguments().first(), "--logdebug", "--apppassword",
                                         "***", "--apppassword=***"})
                     .join(QLatin1Char(' ')));
        QCOMPARE(parameters->permissions(), mode_t(0100644));
        QCOMPARE(QString::fromUtf8(zip.directory()->file(QStringLiteral("__corvane_client_buildinfo.txt"))->data()),
                 Theme::instance()->about() + QStringLiteral("\n\n") + Theme::instance()->aboutDetails());

        // The journal: its records, but no lock token anywhere in the file.
        const QByteArray journal = zip.directory()->file(journalName)->data();
        QVERIFY(!journal.contains(lockToken));
        const QString journalCopy = _dir.filePath(QStringLiteral("journal-copy.db"));
        QVERIFY(writeFile(journalCopy, journal));
        QCOMPARE(sqliteTool(journalCopy, "SELECT count(*) FROM e2EeLockedFolders;").trimmed(), QByteArray("0"));
        QCOMPARE(sqliteTool(journalCopy, "SELECT path FROM metadata;").trimmed(), QByteArray("kept.txt"));
        QCOMPARE(a->journalDb()->e2EeLockedFolders().size(), 1);

        // The configuration: no proxy password, no user info in addresses, the rest as it was.
        const QByteArray configData = zip.directory()->file(configName)->data();
        QVERIFY(!configData.contains("cHJveHktc2VjcmV0"));
        QVERIFY(!configData.contains("pw1") && !configData.contains("pw2"));
        const QString configCopy = _dir.filePath(QStringLiteral("config-copy.cfg"));
        QVERIFY(writeFile(configCopy, configData));
        QSettings copied(configCopy, QSettings::IniFormat);
        QVERIFY(!copied.contains(QStringLiteral("Proxy/pass")));
        QCOMPARE(copied.value(QStringLiteral("Proxy/host")).toString(), QStringLiteral("proxy.example"));
        QCOMPARE(copied.value(QStringLiteral("Accounts/0/url")).toUrl(), QUrl(QStringLiteral("https://cloud.example/")));
        QCOMPARE(copied.value(QStringLiteral("overrideServerUrl")).toString(), QStringLiteral("https://other.example/x"));
        QVERIFY(storedValue(QStringLiteral("Proxy/pass")).isValid());
    }

    void debugArchiveWithASingleLogFile()
    {
        const QString logFile = _dir.filePath(QStringLiteral("single.log"));
        Logger::instance()->setLogFile(logFile);
        ConfigFile().setMonoIcons(false);
        ScriptedPrompt prompt;
        prompt.answerSaveFile(QStringLiteral("debug-archive"), archivePath());
        GeneralSettings page;
        child<QPushButton>(&page, "debugArchiveButton")->click();
        Logger::instance()->setLogFile(QString());

        KZip zip(archivePath());
        QVERIFY(zip.open(QIODevice::ReadOnly));
        QVERIFY(zip.directory()->entries().contains(QStringLiteral("single.log")));
        QVERIFY(!zip.directory()->entries().contains(QStringLiteral("logs")));
    }

    void debugArchiveFailureAndCancel()
    {
        ScriptedPrompt prompt;
        GeneralSettings page;
        auto *button = child<QPushButton>(&page, "debugArchiveButton");
        button->click();
        QCOMPARE(prompt.asked(), QStringList{QStringLiteral("debug-archive")});

        const QString missing = _dir.filePath(QStringLiteral("missing/debug.zip"));
        prompt.answerSaveFile(QStringLiteral("debug-archive"), missing);
        button->click();
        QCOMPARE(prompt.lastMessage().name, QStringLiteral("debug-archive-failed"));
        QCOMPARE(prompt.lastMessage().text, QStringLiteral("Could not create the debug archive at %1.").arg(missing));
        QVERIFY(!QFileInfo::exists(missing));
    }

    void debugArchiveProposesADatedZipAndAddsTheExtension()
    {
        ScriptedPrompt prompt;
        const QString chosen = _dir.filePath(QStringLiteral("named"));
        prompt.answerSaveFile(QStringLiteral("debug-archive"), chosen);
        GeneralSettings page;
        child<QPushButton>(&page, "debugArchiveButton")->click();
        const QRegularExpression proposed(QStringLiteral("^%1/Vantora-debug-\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.zip$")
                                              .arg(QRegularExpression::escape(QDir::homePath())));
        QVERIFY2(proposed.match(prompt.lastSaveFileStart()).hasMatch(), qPrintable(prompt.lastSaveFileStart()));
        QCOMPARE(prompt.lastMessage().text, QStringLiteral("Debug archive is created at %1.zip").arg(chosen));
        QVERIFY(QFileInfo::exists(chosen + QStringLiteral(".zip")));
        QVERIFY(!QFileInfo::exists(chosen));

        // A name that has the extension in any case keeps it as it is.
        const QString upper = _dir.filePath(QStringLiteral("UPPER.ZIP"));
        prompt.answerSaveFile(QStringLiteral("debug-archive"), upper);
        child<QPushButton>(&page, "debugArchiveButton")->click();
        QVERIFY(QFileInfo::exists(upper));
    }

    void debugArchiveCreatedBox()
    {
        ConfigFile().setMonoIcons(false);
        ArchivePrompt prompt(archivePath());
        GeneralSettings page;
        child<QPushButton>(&page, "debugArchiveButton")->click();
        QVERIFY(prompt.lastSaved());
        QVERIFY(prompt.lastTexts().contains(QStringLiteral("Debug Archive Created")));
        QVERIFY(QFileInfo::exists(screenshotPath(QStringLiteral("debug-archive-created"))));
    }
};

// The application sees the start arguments; QtTest only its own.
int main(int argc, char *argv[])
{
    QVector<QByteArray> arguments = {QByteArray(argv[0])};
    for (const QString &argument : startArguments)
        arguments.append(argument.toUtf8());
    QVector<char *> appArgv;
    for (QByteArray &argument : arguments)
        appArgv.append(argument.data());
    int appArgc = appArgv.size();
    QApplication app(appArgc, appArgv.data());
    TestGeneralSettings test;
    return QTest::qExec(&test, argc, argv);
}

#include "testgeneralsettings.moc"
