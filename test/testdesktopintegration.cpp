// SPDX-License-Identifier: GPL-2.0-or-later
#include "desktopintegration.h"

#include "testutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;

namespace {

// Builds the whole file text, so the comparison also covers the order of the keys. The program
// must be passed already quoted and escaped, as only the argument is added here.
QByteArray expectedEntry(const QByteArray &name, const QByteArray &exec)
{
    return "[Desktop Entry]\n"
           "Name=" + name + "\n"
           "GenericName=File Synchronizer\n"
           "Exec=" + exec + " --background\n"
           "Terminal=false\n"
           "Icon=Vantora\n"
           "Categories=Network\n"
           "Type=Application\n"
           "StartupNotify=false\n"
           "X-GNOME-Autostart-enabled=true\n"
           "X-GNOME-Autostart-Delay=10\n";
}

} // namespace

class TestDesktopIntegration : public QObject
{
    Q_OBJECT
    QString _stubLog;

private Q_SLOTS:
    void initTestCase()
    {
        // Everything below writes into the test's private HOME; refuse to run anywhere else.
        QVERIFY(QDir::homePath().contains(QLatin1String("vantora-test.")));
        QVERIFY(Utility::autostartFilePath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));

        // A stand-in for xdg-mime that records its arguments.
        const QString bin = QDir::homePath() + QLatin1String("/bin");
        _stubLog = QDir::homePath() + QLatin1String("/xdg-mime.args");
        const QString stub = bin + QLatin1String("/xdg-mime");
        // printf puts each argument on a line of its own, and appending keeps a second call
        // visible.
        QVERIFY(Test::writeFile(stub, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + _stubLog.toUtf8() + "\"\n"));
        QVERIFY(QFile::setPermissions(stub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        qputenv("PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH"));
    }

    // Runs before each test and each data row, so an APPIMAGE set by one does not leak into the
    // next.
    void init()
    {
        qunsetenv("APPIMAGE");
        QFile::remove(_stubLog);
    }

    void autostartEntry_data()
    {
        QTest::addColumn<bool>("fromAppImage");
        QTest::addColumn<QString>("guiName");
        QTest::newRow("own executable") << false << "Vantora";
        QTest::newRow("app image") << true << "Vantora Sync";
    }
    void autostartEntry()
    {
        QFETCH(bool, fromAppImage);
        QFETCH(QString, guiName);
        QString program = QCoreApplication::applicationFilePath();
        if (fromAppImage) {
            program = QDir::homePath() + QLatin1String("/Apps/Vantora.AppImage");
            QVERIFY(Test::writeFile(program, "image"));
            qputenv("APPIMAGE", QFile::encodeName(program));
        }
        // Clears the path whether a folder or a file is there, so the row starts without an entry.
        QDir(Utility::autostartFilePath()).removeRecursively();
        QFile::remove(Utility::autostartFilePath());
        QVERIFY(!Utility::hasLaunchOnStartup(QStringLiteral("Vantora")));

        Utility::setLaunchOnStartup(QStringLiteral("Vantora"), guiName, true);
        // The second call must change nothing: the content and the number of files are checked
        // afterwards.
        Utility::setLaunchOnStartup(QStringLiteral("Vantora"), guiName, true);

        // The answer depends on the file alone, so any name gives true.
        QVERIFY(Utility::hasLaunchOnStartup(QStringLiteral("ignored")));
        QCOMPARE(Utility::autostartFilePath(),
            qEnvironmentVariable("XDG_CONFIG_HOME") + QLatin1String("/autostart/example.vantora.vantora.desktop"));
        QCOMPARE(Test::readFile(Utility::autostartFilePath()),
            expectedEntry(guiName.toUtf8(), '"' + program.toUtf8() + '"'));
        QCOMPARE(QDir(qEnvironmentVariable("XDG_CONFIG_HOME") + QLatin1String("/autostart")).entryList(QDir::Files).size(), 1);

        Utility::setLaunchOnStartup(QStringLiteral("Vantora"), guiName, false);
        QVERIFY(!Utility::hasLaunchOnStartup(QStringLiteral("Vantora")));
        // Announced before the call. Removing an entry that is already gone has to warn, and the
        // test fails if the warning does not come.
        QTest::ignoreMessage(QtWarningMsg, "Could not remove autostart desktop file");
        Utility::setLaunchOnStartup(QStringLiteral("Vantora"), guiName, false);
    }

    void execLineIsEscaped()
    {
        const QString program = QDir::homePath() + QLatin1String("/odd \"dir\" $HOME `x` \\ 100%/Vantora.AppImage");
        QVERIFY(Test::writeFile(program, "image"));
        qputenv("APPIMAGE", QFile::encodeName(program));
        Utility::setLaunchOnStartup(QStringLiteral("Vantora"), QStringLiteral("Vantora"), true);
        const QByteArray exec = "\"" + QFile::encodeName(QDir::homePath())
            + "/odd \\\\\"dir\\\\\" \\\\$HOME \\\\`x\\\\` \\\\\\\\ 100%%/Vantora.AppImage\"";
        QCOMPARE(Test::readFile(Utility::autostartFilePath()), expectedEntry("Vantora", exec));
    }

    void autostartFolderBlocked()
    {
        const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + QLatin1String("/autostart");
        QDir(folder).removeRecursively();
        // A plain file in place of the folder makes creating the folder fail.
        QVERIFY(Test::writeFile(folder, "not a folder"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not create autostart folder ")));
        Utility::setLaunchOnStartup(QStringLiteral("Vantora"), QStringLiteral("Vantora"), true);
        QVERIFY(!Utility::hasLaunchOnStartup(QStringLiteral("Vantora")));
        // Removed again, so that later tests can create the folder.
        QVERIFY(QFile::remove(folder));
    }

    void bookmarks()
    {
        const QString file = Utility::gtkBookmarksFilePath();
        QCOMPARE(file, QDir::homePath() + QLatin1String("/.config/gtk-3.0/bookmarks"));
        QFile::remove(file);

        // Without the folder there is nowhere to write, and nothing happens.
        QDir(QDir::homePath() + QLatin1String("/.config/gtk-3.0")).removeRecursively();
        Utility::setupFavLink(QStringLiteral("/data/Sync"));
        QVERIFY(!QFile::exists(file));

        // An existing last line without a line break is kept apart from the new one, a longer
        // path that merely contains an existing one still gets its own line.
        QVERIFY(Test::writeFile(file, "file:///data/Sync%20Old Old sync"));
        // Already listed, with a label after the address. The expected text has one line for it,
        // label included.
        Utility::setupFavLink(QStringLiteral("/data/Sync Old"));
        Utility::setupFavLink(QStringLiteral("/data/Sync"));
        Utility::setupFavLink(QStringLiteral("/data/Sync"));
        // The address is percent-encoded as UTF-8: Ü becomes %C3%9C and # becomes %23, which would
        // otherwise start a fragment.
        Utility::setupFavLink(QStringLiteral("/data/Ünï #1"));
        Utility::removeFavLink(QStringLiteral("/data/Sync"));
        QCOMPARE(Test::readFile(file),
            QByteArray("file:///data/Sync%20Old Old sync\n"
                       "file:///data/Sync\n"
                       "file:///data/%C3%9Cn%C3%AF%20%231\n"));
    }

    void schemeRegistration()
    {
        // Without APPIMAGE nothing is registered, nor with one naming a missing file. These cases
        // come first, as they expect that no log exists yet.
        Utility::registerUriHandlerForLocalEditing();
        QVERIFY(!QFile::exists(_stubLog));

        qputenv("APPIMAGE", QFile::encodeName(QDir::homePath() + QLatin1String("/missing.AppImage")));
        Utility::registerUriHandlerForLocalEditing();
        QVERIFY(!QFile::exists(_stubLog));

        const QString image = QDir::homePath() + QLatin1String("/Vantora.AppImage");
        QVERIFY(Test::writeFile(image, "image"));
        qputenv("APPIMAGE", QFile::encodeName(image));
        Utility::registerUriHandlerForLocalEditing();
        // The log is read right after the call, so the call must wait until xdg-mime has ended.
        QCOMPARE(Test::readFile(_stubLog), QByteArray("default\nexample.vantora.vantora.desktop\nx-scheme-handler/cv\n"));
    }
};

QTEST_GUILESS_MAIN(TestDesktopIntegration)
#include "testdesktopintegration.moc"
