// SPDX-License-Identifier: GPL-2.0-or-later
// The program's application object: one per process. It parses the command line, sets up
// logging and translations, migrates old configuration, builds the folder manager, the
// accounts and the tray controller in a fixed order, handles the messages of later starts,
// and takes everything down again on quit. It owns the folder manager.
#pragma once

#include "accountstate.h"
#include "clientproxy.h"
#include "qtsingleapplication.h"
#include "userprompt.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <memory>

#include <QNetworkConfigurationManager>

// The network configuration manager is the toolkit's only source of "network came back";
// its deprecation in the toolkit changes nothing for this class.
#ifndef Q_MOC_RUN
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
#endif

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcApplication)

class DesktopKeychain;
class FolderMan;
class Stopwatch;
class Theme;
class Timer;
class skarvelGui;

class Application : public SharedTools::QtSingleApplication
{
    Q_OBJECT
public:
    Application(int &argc, char **argv);
    ~Application() override;

    bool giveHelp() const { return _helpOnly; }
    bool versionOnly() const { return _versionOnly; }
    void showHelp();
    void showVersion();
    bool backgroundMode() const { return _backgroundMode; }
    skarvelGui *gui() const;
    void showMainDialog();

    // Sets the help flag.
    void setHelp() { _helpOnly = true; }

    // main(): waits (blocking, before the event loop) for a system tray to appear.
    void waitForSystemTray();
    // main(): SIGINT and SIGTERM quit the application like "--quit". They are caught from the
    // start of the process and acted on once the event loop runs.
    static void catchQuitSignals();
    static void releaseQuitSignals();
    void installQuitSignalHandlers();

    // The web engine's flags: the user's own, then ours.
    static QByteArray chromiumFlags(const QByteArray &userValue, bool runningAsRoot);
    // The "MSG_PARSEOPTIONS:" message that forwards a command line to the running instance.
    static QString optionsMessage(const QStringList &arguments);
    // This start's command line as it is handed to a running instance: file names resolved
    // against this start's working folder.
    QStringList argumentsToForward() const { return _argumentsToForward; }
    // The arguments as they may be logged: the app password is masked.
    static QStringList loggableArguments(const QStringList &arguments);

    // Start-up steps, public for tests.
    bool configVersionMigration();
    void moveOldConfigFolder();
    void setupTranslations();
    void setupTranslationsFor(const QStringList &uiLanguages);
    static QString applicationTrPath();

    // The program ends: the wizard's unkept login is revoked, and every revocation under way
    // gets at most bound for its answer. False when some are still waiting.
    static bool revokeUnkeptLoginsBeforeQuit(std::chrono::milliseconds bound);

    // The boxes of start-up.
    static UserPrompt::Message configErrorMessage(const QString &configFilePath);
    static UserPrompt::Message trayWarningMessage();

public Q_SLOTS:
    void slotskarvelWizardDone(int result);
    void openVirtualFile(const QString &filename);
    void tryTrayAgain();

Q_SIGNALS:
    void isShowingSettingsDialog();

protected:
    bool event(QEvent *event) override;

    // Parses a command line into the option fields. At start a bad option ends the process;
    // for a forwarded command line it is logged and false is returned.
    bool parseOptions(const QStringList &arguments);
    void setupLogging();
    void handleEditLocallyFromOptions();
    // Only "cv://open/..." links are handed to the edit-locally manager.
    static bool isEditLocallyUrl(const QUrl &url);
    // Prints the hint and a pointer to the help, then ends the process with status 1.
    [[noreturn]] void showHint(const QByteArray &errorHint);

protected Q_SLOTS:
    void slotParseMessage(const QString &message, QObject *socket);
    void slotCheckConnection();
    void slotUseMonoIconsChanged(bool mono);
    void slotCleanup();
    void slotAccountStateAdded(SKV::AccountState *accountState);
    void slotAccountStateRemoved(SKV::AccountState *accountState);
    void slotSystemOnlineConfigurationChanged(const QNetworkConfiguration &configuration);
    void slotGuiIsShowingSettings();

private:
    bool optionError(const QByteArray &errorHint);
    // A placeholder file of this start's command line that cannot be opened ends the start.
    // Notes a file named on the command line at index of the arguments and opens it soon.
    void takeFileToOpen(const QString &option, int index);
    void checkPlaceholderArguments();
    void parseForwardedOptions(const QString &payload);
    void showMainDialogRequest();
    bool restoreAccounts();
    void connectAccountSignals();
    void warnSystray();
    void logHowToSetUpAnAccount();
    void startCommandLineAccountSetup();

    QPointer<skarvelGui> _gui;
    Theme *_theme;
    bool _helpOnly = false;
    bool _versionOnly = false;
    std::unique_ptr<Stopwatch> _startedAt;
    bool _showLogWindow = false;
    bool _quitInstance = false;
    QString _logFile;
    QString _logDir;
    int _logExpire = 0;
    bool _logFlush = false;
    bool _logDebug = false;
    bool _backgroundMode = false;
    QUrl _editFileLocallyUrl;
    ClientProxy _proxy;
    QNetworkConfigurationManager _networkConfigurationManager;
    Timer *_checkConnectionTimer;
    QString _overrideServerUrl;
    QString _overrideLocalDir;
    std::unique_ptr<FolderMan> _folderManager;
    DesktopKeychain *_desktopKeychain = nullptr; // a child, installed while the program runs
    // A forwarded command line is being parsed: errors are logged, start-only options ignored.
    bool _parsingForwardedOptions = false;
    QStringList _argumentsToForward;
    QStringList _placeholderArguments; // of this start, resolved

};

} // namespace SKV

#ifndef Q_MOC_RUN
QT_WARNING_POP
#endif
