// SPDX-License-Identifier: GPL-2.0-or-later
#include "application.h"
#include "abstractnetworkjob.h"
#include "account.h"
#include "accountmanager.h"
#include "accountsetupcommandlinemanager.h"
#include "creds/apppasswordrevocation.h"
#include "desktopkeychain.h"
#include "keychain.h"
#include "clock.h"
#include "commandlineplaceholder.h"
#include "configfile.h"
#include "desktopintegration.h"
#include "desktopsession.h"
#include "editlocallymanager.h"
#include "folder.h"
#include "folderman.h"
#include "guiconstants.h"
#include "logger.h"
#include "skarvelgui.h"
#include "skarvelsetupwizard.h"
#include "socketapi.h"
#include "syncresult.h"
#include "systray.h"
#include "theme.h"
#include "userprompt.h"
#include "utility.h"
#include "vfs.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLibraryInfo>
#include <QSettings>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QTranslator>
#include <QVersionNumber>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace SKV {

// Runs the desktop client as one process-wide object: the constructor parses the command line,
// prepares configuration, logging and translations, restores the accounts and then creates the
// folder manager, the main GUI object and the signal connections between them. It may return early
// at several points, so _gui and _folderManager can be null and the slots test them before use. A
// second start hands over its arguments as a text message; slotParseMessage decodes them and runs
// them through the same parseOptions with _parsingForwardedOptions set, which turns fatal option
// errors into log warnings. Account changes pass through the account slots, which wire each
// account to the GUI and the folders. Termination signals travel through a socket pair into the
// event loop, so that quitting takes the normal path through slotCleanup.
Q_LOGGING_CATEGORY(lcApplication, "corvane.gui.application", QtInfoMsg)

namespace {

// Prefix of the message that carries a start's arguments; optionsMessage writes it and
// slotParseMessage strips it, so both ends must agree on it.
const QString parseOptionsPrefixC = QStringLiteral("MSG_PARSEOPTIONS:");
const QString showMainDialogC = QStringLiteral("MSG_SHOWMAINDIALOG");
// Names ending in this are taken as placeholder files, and openVirtualFile cuts the suffix off to
// get the name of the real file.
const QString placeholderSuffixC = QStringLiteral(".vantora");
// Used for a cheap first test in parseOptions; isEditLocallyUrl then compares scheme and host
// exactly.
const QString editLocallyPrefixC = QStringLiteral("cv://open");
const QString editLocallySchemeC = QStringLiteral("cv");
const QString editLocallyHostC = QStringLiteral("open");
const QString appPasswordOptionC = QStringLiteral("--apppassword");
// The product's reverse-domain client identifier.
const QString clientIdentifierC = QStringLiteral("com.brackwater.desktopclient");
const QString xfceTrayHelpUrlC = QStringLiteral("https://docs.xfce.org/xfce/xfce4-panel/systray");

// Options that only make sense when the program starts; a running instance ignores them.
const QStringList startOnlyOptionsWithValueC = {QStringLiteral("--confdir"), QStringLiteral("--overrideserverurl"),
                                                QStringLiteral("--overridelocaldir")};
const QString forceLegacyImportOptionC = QStringLiteral("--forcelegacyconfigimport");

// One entry of the help screen. A null continuation means that the description has no second line.
struct HelpLine
{
    const char *option;
    const char *description;
    const char *continuation;
};

const HelpLine helpLinesC[] = {
    {"--help, -h", "show this help screen.", nullptr},
    {"--version, -v", "show version information.", nullptr},
    {"-q --quit", "quit the running instance", nullptr},
    {"--logwindow, -l", "open a window to show log output.", nullptr},
    {"--logfile <filename>", "write log output to file <filename>.", nullptr},
    {"--logdir <name>", "write each sync log output in a new file", "in folder <name>."},
    {"--logexpire <hours>", "removes logs older than <hours> hours.", "(to be used with --logdir)"},
    {"--logflush", "flush the log file after every write.", nullptr},
    {"--logdebug", "also output debug-level messages in the log.", nullptr},
    {"--confdir <dirname>", "Use the given configuration folder.", nullptr},
    {"--background", "launch the application in the background.", nullptr},
    {"--overrideserverurl", "specify a server URL to use for the force override to be used in the account setup wizard.", nullptr},
    {"--overridelocaldir", "specify a local dir to be used in the account setup wizard.", nullptr},
    {"--userid", "userId (username as on the server) to pass when creating an account via command-line.", nullptr},
    {"--apppassword", "appPassword to pass when creating an account via command-line.",
     "\"--apppassword -\" reads it from the first line of standard input (off the process list)."},
    {"--localdirpath", "(optional) path where to create a local sync folder when creating an account via command-line.", nullptr},
    {"--isvfsenabled", "whether to set a VFS or non-VFS folder (1, true or yes for VFS; 0, false or no for non-VFS) when creating an account via command-line.", nullptr},
    {"--remotedirpath", "(optional) path to a remote subfolder when creating an account via command-line.", nullptr},
    {"--serverurl", "a server URL to use when creating an account via command-line.", nullptr},
    {"--forcelegacyconfigimport", "forcefully import account configurations from legacy clients (if available).", nullptr},
};
// The two widths belong together: 2 leading blanks, 27 columns of option and 2 characters of ": "
// make 31, the indent at which a continuation line starts below its description.
constexpr int helpOptionColumnWidth = 27;
constexpr int helpContinuationIndent = 31;

// Writes the text as UTF-8 bytes, whatever the locale, and flushes so that the output is there
// even if the process ends soon after.
void displayHelpText(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// The position of the element the iterator has just returned.
int lastIndex(const QListIterator<QString> &it, int size)
{
    // Walks a copy to the end, so the caller's iterator stays where it is. With 4 arguments, after
    // next() has returned the one at index 2, one is left: 4 - 1 - 1 = 2.
    QListIterator<QString> rest = it;
    int remaining = 0;
    for (; rest.hasNext(); rest.next())
        ++remaining;
    return size - remaining - 1;
}

// The value that follows an option, when there is one that is no option itself.
bool takeValue(QListIterator<QString> &it, QString *value)
{
    // Only a double dash marks the next argument as an option, so "-x" or a lone "-" is accepted
    // as a value. On failure neither the iterator nor *value changes.
    if (!it.hasNext() || it.peekNext().startsWith(QLatin1String("--")))
        return false;
    *value = it.next();
    return true;
}

// Both ends stay -1 until catchQuitSignals succeeds; installQuitSignalHandlers tests for that. The
// handler writes to end 1 and the notifier reads from end 0.
int signalPipe[2] = {-1, -1};

// Can run at any moment on any thread, in the middle of an allocation or a lock, so it must do no
// more than one write.
void quitSignalHandler(int)
{
    const char byte = 1;
    // Nothing else is safe in a signal handler; the notifier quits on the event loop.
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

// The order of the steps matters: names before the first configuration access, options before the
// single-instance test, accounts before the GUI. After an early return the object exists but has
// no folder manager or GUI.
Application::Application(int &argc, char **argv)
    : SharedTools::QtSingleApplication(Theme::instance()->appName(), argc, argv)
    , _theme(Theme::instance())
    , _startedAt(std::make_unique<Stopwatch>())
    , _checkConnectionTimer(Clock::instance()->createTimer(this))
{
    // Measures the uptime that showMainDialogRequest compares with its minimum, so it starts
    // before the slower steps below.
    _startedAt->start();

    std::random_device randomDevice("default");
    std::srand(randomDevice());

    // Names and domain come before the first ConfigFile, because the standard locations of Qt are
    // derived from the application's names.
    setOrganizationDomain(clientIdentifierC);
    setDesktopFileName(clientIdentifierC + QLatin1Char('.') + _theme->appName().toLower()
                       + QLatin1String(".desktop"));
    setApplicationName(_theme->appName());
    setWindowIcon(_theme->applicationIcon());

    // An old folder is looked for just when there is no configuration yet, so that existing
    // settings are not mixed with older ones.
    if (!ConfigFile().exists())
        moveOldConfigFolder();

    if (_theme->doNotUseProxy())
        ConfigFile().setProxyType(QNetworkProxy::NoProxy);

    // Errors at this point do not come back: optionError ends the process through showHint,
    // because no forwarded options are being parsed. The return value therefore needs no test
    // here.
    parseOptions(arguments());
    // Help and version need neither accounts nor a running instance, so such a start leaves the
    // configuration and placeholder checks below untouched.
    if (_helpOnly || _versionOnly)
        return;
    checkPlaceholderArguments();
    // Tested before isRunning(), so an incomplete set-up command ends with an error and status 1
    // whether or not another instance is active.
    const QString setupError = AccountSetupCommandLineManager::instance()->incompleteSetupError();
    if (!setupError.isEmpty())
        showHint(setupError.toUtf8());
    AccountSetupCommandLineManager::instance()->rememberConfiguration();
    ConfigFile().restrictToOwner();
    if (_quitInstance) {
        // quit() has no effect before the event loop runs; the zero timer delivers it as the first
        // thing once exec() has started.
        QTimer::singleShot(0, this, &QApplication::quit);
        return;
    }
    // Another instance is active. Leaving before setupLogging keeps this short-lived process from
    // opening or rotating the log files of the running one.
    if (isRunning())
        return;

    // Logging starts ahead of the steps below so that their messages reach the configured log;
    // translations come before the first prompt that configVersionMigration can show.
    setupLogging();
    setupTranslations();
    if (!configVersionMigration())
        return;

    {
        // The presets are stored in the configuration rather than kept in members, which is why a
        // start that gives nothing else can end right after writing them.
        ConfigFile cfg;
        if (!_overrideServerUrl.isEmpty())
            cfg.setOverrideServerUrl(_overrideServerUrl);
        if (!_overrideLocalDir.isEmpty())
            cfg.setOverrideLocalDir(_overrideLocalDir);
        cfg.setVfsEnabled(AccountSetupCommandLineManager::instance()->isVfsEnabled());
        // The file exists from here on; rewrites keep its mode.
        cfg.restrictToOwner();
        // An account set-up on the same command line still runs: it ends the program itself,
        // with the status of its outcome, and a local folder it picks lies below the new preset.
        const bool overridesWritten = !_overrideServerUrl.isEmpty() || !_overrideLocalDir.isEmpty();
        if (overridesWritten && !AccountSetupCommandLineManager::instance()->isCommandLineParsed()) {
            qCInfo(lcApplication) << "Override options written, exiting";
            std::exit(0);
        }
    }

    // Zero stands for "not set yet"; a timeout that was put in place earlier wins over the
    // configuration.
    if (AbstractNetworkJob::httpTimeout == 0)
        AbstractNetworkJob::httpTimeout = ConfigFile().timeout();

    if (_theme->showVirtualFilesOption() && bestAvailableVfsMode() == Vfs::Off)
        qCWarning(lcApplication) << "Theme wants to show vfs mode, but no vfs plugins are available";
    if (isVfsPluginAvailable(Vfs::WindowsCfApi))
        qCInfo(lcApplication) << "VFS windows plugin is available";
    if (isVfsPluginAvailable(Vfs::WithSuffix))
        qCInfo(lcApplication) << "VFS suffix plugin is available";

    // Tests may have installed a keychain of their own before.
    if (!Keychain::instance()) {
        // Remembered in a member so that the destructor withdraws this keychain and leaves one
        // installed by somebody else alone.
        _desktopKeychain = new DesktopKeychain(this);
        Keychain::setInstance(_desktopKeychain);
    }

    // Created before the accounts are restored, while its folders are loaded further down by
    // setupFolders, when accounts and GUI exist.
    _folderManager = std::make_unique<FolderMan>();

    connect(this, &SharedTools::QtSingleApplication::messageReceived, this, &Application::slotParseMessage);

    // On failure restoreAccounts has already scheduled the exit with status 1, so the rest of the
    // set-up is skipped.
    if (!restoreAccounts())
        return;
    // Reading the keychain waits mostly on the keychain's own process: asked now, its answers
    // come while the folders load. The check each account queued for itself finds it under way.
    for (const AccountStatePtr &state : AccountManager::instance()->accounts())
        state->checkConnectivity();

    _folderManager->setSyncEnabled(true);
    // The client lives on in the tray; without this, closing its last window would end the
    // program.
    setQuitOnLastWindowClosed(false);

    _theme->setSystrayUseMonoIcons(ConfigFile().monoIcons());
    connect(_theme, &Theme::systrayUseMonoIconsChanged, this, &Application::slotUseMonoIconsChanged);

    // Must exist before connectAccountSignals, because slotAccountStateAdded connects an account
    // to the GUI only if there is one.
    _gui = new skarvelGui(this);
    if (_showLogWindow)
        _gui->slotToggleLogBrowser();

    _folderManager->setupFolders();
    _proxy.setupQtProxyFromConfig();

    // The accounts were restored before these connections existed, so the call also runs the
    // "added" slot for those already there.
    connectAccountSignals();

    connect(_folderManager->socketApi(), &SocketApi::shareCommandReceived, _gui.data(),
            &skarvelGui::slotShowShareDialog);
    connect(_folderManager->socketApi(), &SocketApi::fileActivityCommandReceived, _gui.data(),
            &skarvelGui::slotShowFileActivityDialog);

    connect(_checkConnectionTimer, &Timer::timeout, this, &Application::slotCheckConnection);
    _checkConnectionTimer->start(GuiConstants::connectionCheckInterval);
    // Gives a first check as soon as the event loop runs instead of after a full timer interval.
    QTimer::singleShot(0, this, &Application::slotCheckConnection);

    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    connect(&_networkConfigurationManager, &QNetworkConfigurationManager::configurationChanged, this,
            &Application::slotSystemOnlineConfigurationChanged);
    QT_WARNING_POP

    connect(this, &QCoreApplication::aboutToQuit, this, &Application::slotCleanup);
    connect(_gui.data(), &skarvelGui::isShowingSettingsDialog, this, &Application::slotGuiIsShowingSettings);

    // Without a display the GUI object still exists and receives signals; just the tray is left
    // out.
    if (DesktopSession::isHeadless())
        qCInfo(lcApplication) << "No display: running headless without tray window";
    else
        _gui->createTray();

    // Needs the restored accounts and loaded folders, hence its place at the end. The forwarded
    // path calls the same function after parsing.
    handleEditLocallyFromOptions();
    startCommandLineAccountSetup();
}

Application::~Application()
{
    // Folders go before the accounts are shut down, and the manager itself after them. The null
    // tests cover a constructor that returned early.
    if (_folderManager)
        _folderManager->unloadAndDeleteAllFolders();
    // Without this, a removal reported during the shutdown would reach slotAccountStateRemoved,
    // which starts the setup wizard when no account is left.
    disconnect(AccountManager::instance(), &AccountManager::accountRemoved, this,
               &Application::slotAccountStateRemoved);
    AccountManager::instance()->shutdown();
    _folderManager.reset();
    // The keychain object is a child of the application and dies with it, so the global pointer is
    // cleared first. A different keychain installed meanwhile is left in place.
    if (_desktopKeychain && Keychain::instance() == _desktopKeychain)
        Keychain::setInstance(nullptr);
}

skarvelGui *Application::gui() const
{
    return _gui;
}

// Builds the message without showing it, so restoreAccounts can print the same text to stderr when
// there is no display.
UserPrompt::Message Application::configErrorMessage(const QString &configFilePath)
{
    UserPrompt::Message message;
    message.name = QStringLiteral("config-error");
    message.kind = UserPrompt::Kind::Critical;
    message.title = tr("Error accessing the configuration file");
    message.text = tr("There was an error while accessing the configuration file at %1. Please make sure the "
                      "file can be accessed by your system account.")
                       .arg(configFilePath);
    message.buttons = {{tr("Quit %1").arg(Theme::instance()->appNameGUI()), UserPrompt::Role::Accept}};
    return message;
}

// Tries twice with a pause between, so that a passing read failure does not end the program.
// Returns false after the second failure, with the exit already scheduled.
bool Application::restoreAccounts()
{
    // With a preset server URL, accounts of legacy clients are not imported.
    const bool allowLegacyImport = ConfigFile().overrideServerUrl().isEmpty();
    auto *manager = AccountManager::instance();
    if (manager->restore(allowLegacyImport) != AccountManager::AccountsRestoreFailure)
        return true;

    Clock::instance()->sleep(GuiConstants::accountRestoreRetryPause);
    if (manager->restore(allowLegacyImport) != AccountManager::AccountsRestoreFailure)
        return true;

    qCCritical(lcApplication) << "Could not read the account settings, quitting";
    const UserPrompt::Message message = configErrorMessage(ConfigFile().configFile());
    if (DesktopSession::isHeadless())
        std::fprintf(stderr, "%s\n", message.text.toLocal8Bit().constData());
    else
        UserPrompt::instance()->ask(message);
    // The event loop has not started yet, so a direct exit() would be lost; the timer delivers
    // status 1 once it runs.
    QTimer::singleShot(0, this, [] { QCoreApplication::exit(1); });
    return false;
}

void Application::connectAccountSignals()
{
    auto *manager = AccountManager::instance();
    connect(manager, &AccountManager::accountAdded, this, &Application::slotAccountStateAdded);
    connect(manager, &AccountManager::accountRemoved, this, &Application::slotAccountStateRemoved);
    // The signals are connected first and the existing accounts are replayed by hand, so the slot
    // treats old and new accounts alike.
    const auto accounts = manager->accounts();
    for (const AccountStatePtr &state : accounts)
        slotAccountStateAdded(state.data());
}

void Application::startCommandLineAccountSetup()
{
    auto *setup = AccountSetupCommandLineManager::instance();
    if (setup->isCommandLineParsed())
        setup->setupAccountFromCommandLine();
    // Dropped whether or not a set-up was asked for, so that its options do not live on in the
    // running program. A later instance() call must not expect them.
    AccountSetupCommandLineManager::destroy();
}

// ---- Command line ---------------------------------------------------------------------

bool Application::isEditLocallyUrl(const QUrl &url)
{
    // "cv://login/..." belongs to the web login, and a prefix test would let "cv://openx/..." in.
    return url.scheme() == editLocallySchemeC && url.host() == editLocallyHostC;
}

// Two behaviours behind one return value: at start, showHint ends the process with status 1 and
// nothing returns; for forwarded options a warning is logged and false stops the parsing, since a
// mistake in a later start must not end the running instance.
bool Application::optionError(const QByteArray &errorHint)
{
    if (!_parsingForwardedOptions)
        showHint(errorHint);
    qCWarning(lcApplication) << "Ignoring the options of a later start:" << errorHint;
    return false;
}

// Used for this process's own arguments and for those of a later start. It expects the program
// path as the first element and skips it. False can come back only for forwarded options; then the
// options before the faulty one have already taken effect on the members.
bool Application::parseOptions(const QStringList &arguments)
{
    // Copied before anything is changed, so its indexes match those of arguments; takeFileToOpen
    // replaces single entries by index.
    if (!_parsingForwardedOptions)
        _argumentsToForward = arguments;
    QListIterator<QString> it(arguments);
    if (it.hasNext())
        it.next(); // the program path

    while (it.hasNext()) {
        const QString option = it.next();
        QString value;
        if (option == QLatin1String("--help") || option == QLatin1String("-h")) {
            setHelp();
            // The rest of the line is not examined, so "--help" also works in front of an option
            // that would be an error.
            break;
        } else if (option == QLatin1String("--quit") || option == QLatin1String("-q")) {
            _quitInstance = true;
        } else if (option == QLatin1String("--logwindow") || option == QLatin1String("-l")) {
            _showLogWindow = true;
        } else if (option == QLatin1String("--logfile")) {
            // The value goes straight into the member, which keeps its former content when the
            // value is missing.
            if (!takeValue(it, &_logFile))
                return optionError("Log file not specified");
        } else if (option == QLatin1String("--logdir")) {
            if (!takeValue(it, &_logDir))
                return optionError("Log dir not specified");
        } else if (option == QLatin1String("--logexpire")) {
            if (!takeValue(it, &value))
                return optionError("Log expiration not specified");
            // Text that is no number gives 0, and setupLogging treats values up to 0 as "use the
            // configured expiry".
            _logExpire = value.toInt();
        } else if (option == QLatin1String("--logflush")) {
            _logFlush = true;
        } else if (option == QLatin1String("--logdebug")) {
            _logDebug = true;
        } else if (option == QLatin1String("--confdir")) {
            if (!takeValue(it, &value))
                return optionError("Path for confdir not specified");
            // The value is taken off the list even though it is ignored; otherwise the folder name
            // would come up next as an option of its own and be treated as a file to open.
            if (_parsingForwardedOptions) {
                qCWarning(lcApplication) << "Ignoring --confdir of a later start: the configuration folder is chosen at start";
            } else if (!ConfigFile::setConfDir(value)) {
                return optionError("Invalid path passed to --confdir");
            }
        } else if (option == QLatin1String("--debug")) {
            _logDebug = true;
        } else if (option == QLatin1String("--background")) {
            _backgroundMode = true;
        } else if (option == QLatin1String("--version") || option == QLatin1String("-v")) {
            // Parsing goes on here, unlike with help, so a wrong option later on the line is still
            // reported.
            _versionOnly = true;
        } else if (option.endsWith(placeholderSuffixC)) {
            // The index is needed because the stored copy of this argument is overwritten with its
            // resolved path.
            takeFileToOpen(option, lastIndex(it, arguments.size()));
        } else if (option.startsWith(editLocallyPrefixC)) {
            const QUrl url = QUrl::fromUserInput(option);
            if (!url.isValid()) {
                // Forgets a link accepted earlier on the same line, so that
                // handleEditLocallyFromOptions does not act on it after the error.
                _editFileLocallyUrl.clear();
                // The query holds the link's token.
                const QString error = tr("The supplied url for local file editing '%1' is invalid!")
                                          .arg(option.section(QLatin1Char('?'), 0, 0));
                qCInfo(lcApplication) << error;
                return optionError(error.toUtf8());
            }
            if (isEditLocallyUrl(url))
                _editFileLocallyUrl = url;
            else
                qCWarning(lcApplication) << "Ignoring a link that is not for local editing:" << url.scheme() << url.host();
        } else if (option == QLatin1String("--overrideserverurl")) {
            // A missing value leaves the string empty, which fails the scheme test too. The scheme
            // is tested on the text as given because fromUserInput would add one: "example.com"
            // becomes an http URL and would pass as valid.
            const bool hasValue = takeValue(it, &value);
            const bool httpScheme = value.startsWith(QLatin1String("http://")) || value.startsWith(QLatin1String("https://"));
            if (!hasValue || !httpScheme || !QUrl::fromUserInput(value).isValid())
                return optionError("Invalid URL passed to --overrideserverurl");
            if (_parsingForwardedOptions)
                qCWarning(lcApplication) << "Ignoring --overrideserverurl of a later start";
            else
                _overrideServerUrl = value;
        } else if (option == QLatin1String("--overridelocaldir")) {
            if (!takeValue(it, &value))
                return optionError("Invalid URL passed to --overridelocaldir");
            if (_parsingForwardedOptions)
                qCWarning(lcApplication) << "Ignoring --overridelocaldir of a later start";
            else
                _overrideLocalDir = value;
        } else if (option == forceLegacyImportOptionC) {
            if (_parsingForwardedOptions)
                qCWarning(lcApplication) << "Ignoring --forcelegacyconfigimport of a later start";
            else
                AccountManager::instance()->setForceLegacyImport(true);
        } else if (!option.startsWith(QLatin1Char('-'))) {
            // Placeholders of the extended-attribute plug-in keep the file's own name.
            takeFileToOpen(option, lastIndex(it, arguments.size()));
        } else {
            QString errorMessage;
            // Options not known here go to the account set-up parser, together with the iterator
            // that stands behind the option. A refusal with a text is shown with that text; one
            // without a text is reported as an unrecognized option.
            if (!AccountSetupCommandLineManager::instance()->parseCommandlineOption(option, it, errorMessage)) {
                if (!errorMessage.isEmpty())
                    return optionError(errorMessage.toUtf8());
                return optionError("Unrecognized option '" + option.toUtf8() + "'");
            }
        }
    }
    return true;
}

// Called while parsing, for names with the placeholder suffix and for plain names. The opening
// itself is postponed.
void Application::takeFileToOpen(const QString &option, int index)
{
    // A later start has resolved its names already; the name at start is the caller's.
    QString file = option;
    if (!_parsingForwardedOptions) {
        // Resolved against the current folder here, because a running instance that gets the
        // argument may have another working folder. The result replaces the original in the list
        // to forward.
        file = CommandLinePlaceholder(option, QDir::currentPath()).path();
        _argumentsToForward[index] = file;
        // Checked later by checkPlaceholderArguments, after the whole line has been parsed.
        _placeholderArguments.append(file);
    }
    // During construction there is no folder manager yet; the timer fires in the event loop, when
    // the folders are loaded. The name is captured by value because this function has long
    // returned by then.
    QTimer::singleShot(0, this, [this, file] { openVirtualFile(file); });
}

// Kept apart from the parsing so that help and version starts skip it. The first name with an
// error ends the process; notices are printed to stdout and do not stop anything.
void Application::checkPlaceholderArguments()
{
    for (const QString &file : qAsConst(_placeholderArguments)) {
        const CommandLinePlaceholder placeholder(file, QDir::currentPath());
        const QString error = placeholder.error();
        if (!error.isEmpty())
            showHint(error.toUtf8());
        const QString notice = placeholder.notice();
        if (!notice.isEmpty()) {
            std::fprintf(stdout, "%s\n", notice.toLocal8Bit().constData());
            std::fflush(stdout);
        }
    }
}

// Does not return: prints the hint and ends the process with status 1 through std::exit, so the
// destructor of the application object is not run here. Callers rely on this and have no code for
// the case after an error.
void Application::showHint(const QByteArray &errorHint)
{
    static const QString binary = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    std::fprintf(stderr, "%s\nTry '%s --help' for more information\n", errorHint.constData(),
                 binary.toLocal8Bit().constData());
    std::fflush(stderr);
    std::exit(1);
}

void Application::showHelp()
{
    setHelp();
    // Each option is padded to the fixed column width; a longer one is not cut but pushes its
    // description to the right.
    QString text = _theme->appName() + QLatin1String(" version ") + _theme->version() + QLatin1Char('\n')
        + QLatin1String("File synchronisation desktop utility.\n\n") + QLatin1String("Options:\n");
    for (const HelpLine &line : helpLinesC) {
        text += QLatin1String("  ") + QString::fromLatin1(line.option).leftJustified(helpOptionColumnWidth)
            + QLatin1String(": ") + QString::fromLatin1(line.description) + QLatin1Char('\n');
        if (line.continuation)
            text += QString(helpContinuationIndent, QLatin1Char(' ')) + QString::fromLatin1(line.continuation)
                + QLatin1Char('\n');
    }
    text += QLatin1Char('\n');
    displayHelpText(text);
}

void Application::showVersion()
{
    displayHelpText(_theme->versionSwitchOutput());
}

// JSON keeps the borders between arguments, whatever characters they contain. The arguments "app"
// and "-l" become MSG_PARSEOPTIONS:["app","-l"], which parseForwardedOptions turns back into the
// same list.
QString Application::optionsMessage(const QStringList &arguments)
{
    const QByteArray json = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
    return parseOptionsPrefixC + QString::fromUtf8(json);
}

QStringList Application::loggableArguments(const QStringList &arguments)
{
    QStringList result = arguments;
    for (int i = 0; i < result.size(); ++i) {
        // The query of an edit-locally link holds its token.
        if (result.at(i).startsWith(QLatin1String("cv://")) && result.at(i).contains(QLatin1Char('?')))
            result[i] = result.at(i).section(QLatin1Char('?'), 0, 0) + QStringLiteral("?***");
        if (i + 1 < result.size() && result.at(i) == appPasswordOptionC)
            result[++i] = QStringLiteral("***");
    }
    return result;
}

void Application::handleEditLocallyFromOptions()
{
    // An empty URL is not valid either, so a start without a link ends here.
    if (!_editFileLocallyUrl.isValid())
        return;
    EditLocallyManager::instance()->editLocally(_editFileLocallyUrl);
    // Cleared after use, since the function runs again for each later start and would otherwise
    // open the same link once more.
    _editFileLocallyUrl.clear();
}

void Application::slotParseMessage(const QString &message, QObject *socket)
{
    Q_UNUSED(socket)
    if (message.startsWith(parseOptionsPrefixC)) {
        // Parses what follows the prefix; the set-up manager is destroyed afterwards in any case,
        // even if the message was rejected, so options from one message do not leak into the next.
        parseForwardedOptions(message.mid(parseOptionsPrefixC.size()));
        AccountSetupCommandLineManager::destroy();
    } else if (message.startsWith(showMainDialogC)) {
        showMainDialogRequest();
    }
}

// Takes the payload of an options message apart, applies the options and then acts on them:
// logging, log window, quit and edit link.
void Application::parseForwardedOptions(const QString &payload)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload.toUtf8(), &error);
    const QJsonArray array = document.array();
    // array() gives an empty array for a document that is no array, and all_of is true for that,
    // so the isArray() test below is needed as well.
    const bool allStrings = std::all_of(array.begin(), array.end(), [](const QJsonValue &v) { return v.isString(); });
    if (error.error != QJsonParseError::NoError || !document.isArray() || !allStrings) {
        qCWarning(lcApplication) << "Ignoring an options message that is no list of arguments";
        return;
    }
    QStringList arguments;
    for (const QJsonValue &value : array)
        arguments.append(value.toString());
    qCInfo(lcApplication) << "Options of a later start:" << loggableArguments(arguments);

    // The member still holds the value of an earlier parse; without the reset a start with "-l"
    // would make each later start toggle the log window.
    _showLogWindow = false;
    // Switches parseOptions and optionError to their tolerant behaviour. It must be reset straight
    // after the call, before the return below.
    _parsingForwardedOptions = true;
    const bool parsed = parseOptions(arguments);
    _parsingForwardedOptions = false;
    if (!parsed)
        return;

    // Run again because the later start may have changed the log file, folder, expiry or level.
    setupLogging();
    if (_showLogWindow && _gui)
        _gui->slotToggleLogBrowser();
    if (_quitInstance) {
        qCInfo(lcApplication) << "A later start asked to quit";
        QCoreApplication::quit();
    }
    handleEditLocallyFromOptions();
    // A later start refuses set-up options itself; any that still arrive are not acted on.
    if (AccountSetupCommandLineManager::instance()->hasSetupOptions())
        qCWarning(lcApplication) << "Ignoring account set-up options of a later start";
}

// Answers a later start that wants the main window: ignored shortly after launch, the account
// wizard if there is no account, otherwise the tray window.
void Application::showMainDialogRequest()
{
    const auto uptime = _startedAt->elapsed();
    // The elapsed time counts milliseconds; 1500 is logged as 1.5 sec.
    qCInfo(lcApplication) << "Running for" << uptime.count() / 1000.0 << "sec";
    if (uptime < GuiConstants::showMainDialogMinimumUptime) {
        qCWarning(lcApplication) << "Ignoring MSG_SHOWMAINDIALOG, possibly double-invocation of client via session "
                                    "restore and auto start";
        return;
    }
    if (AccountManager::instance()->accounts().isEmpty()) {
        if (DesktopSession::isHeadless())
            logHowToSetUpAnAccount();
        else if (_gui)
            _gui->slotNewAccountWizard();
        return;
    }
    showMainDialog();
}

// ---- Logging and translations ---------------------------------------------------------

void Application::setupLogging()
{
    // Runs at start and again for each accepted options message. Values from the command line come
    // first; what they leave open is filled from the configuration.
    ConfigFile cfg;
    auto *logger = Logger::instance();
    logger->setLogFile(_logFile);
    // A log file given later must not be rotated away into the log folder of an earlier setup.
    logger->setLogDir(!_logFile.isEmpty() ? QString() : _logDir.isEmpty() ? cfg.logDir() : _logDir);
    // An expiry of 0 or less counts as not given, which covers the unset option as well as text
    // that toInt() could not read.
    logger->setLogExpire(_logExpire > 0 ? _logExpire : cfg.logExpire());
    // The command line can switch flushing and debug output on but not off, because the two
    // sources are combined with "or".
    logger->setLogFlush(_logFlush || cfg.logFlush());
    logger->setLogDebug(_logDebug || cfg.logDebug());
    // The automatic folder is a fallback for when neither a file nor a folder was set above.
    if (!logger->isLoggingToFile() && cfg.automaticLogDir())
        logger->setupTemporaryFolderLogDir();
    // Comes after the settings, so that the new file is opened with the file name, folder and
    // expiry just given.
    logger->enterNextLogFile();

    qCInfo(lcApplication) << "##################" << _theme->appName() << "locale:" << QLocale::system().name()
                          << "ui_lang:" << property("ui_lang") << "version:" << _theme->version()
                          << "os:" << Utility::platformName();
    qCInfo(lcApplication) << "Arguments:" << loggableArguments(arguments());
}

QString Application::applicationTrPath()
{
    // A source folder next to the binary's folder means that the program runs from its build tree;
    // then translations are taken from there instead of the installed place.
    const QString devTrPath = QCoreApplication::applicationDirPath() + QLatin1String("/../src/gui/");
    if (QDir(devTrPath).exists()) {
        qCWarning(lcApplication) << "Running from build location! Translations may be incomplete!";
        return devTrPath;
    }
    return QLatin1String("/usr/share/") + Theme::instance()->appName() + QLatin1String("/i18n/");
}

void Application::setupTranslations()
{
    setupTranslationsFor(QLocale::system().uiLanguages());
}

// Maps the two script-based names for Chinese to the region-based names used for the translation
// files. The comparison uses underscores, so hyphens must have been replaced before.
static QString substLang(const QString &lang)
{
    if (lang == QLatin1String("zh_Hans"))
        return QStringLiteral("zh_CN");
    if (lang == QLatin1String("zh_Hant"))
        return QStringLiteral("zh_TW");
    return lang;
}

// Takes the first language in the list that has a client translation, or the first English one,
// and loads the matching Qt and keychain texts for it. The property "ui_lang" records the choice
// and is "C" if none fits.
void Application::setupTranslationsFor(const QStringList &uiLanguages)
{
    QStringList languages = uiLanguages;
    const QString enforced = _theme->enforcedLocale();
    // Put in front rather than used alone, so the system's languages still serve if the enforced
    // one has no file.
    if (!enforced.isEmpty())
        languages.prepend(enforced);

    auto *translator = new QTranslator(this);
    auto *qtTranslator = new QTranslator(this);
    auto *qtkeychainTranslator = new QTranslator(this);
    const QString trPath = applicationTrPath();
    const QString qtTrPath = QLibraryInfo::location(QLibraryInfo::TranslationsPath);

    for (QString lang : qAsConst(languages)) {
        // "de-DE" becomes "de_DE" and the file name "client_de_DE". QTranslator::load also tries
        // shorter names cut at the underscore, so "client_de" is found too.
        lang.replace(QLatin1Char('-'), QLatin1Char('_'));
        lang = substLang(lang);
        const QString trFile = QLatin1String("client_") + lang;
        // The source texts are English, so an English language counts as a match even without a
        // file; otherwise the next language in the list would win over it.
        if (translator->load(trFile, trPath) || lang.startsWith(QLatin1String("en"))) {
            qCInfo(lcApplication) << "Using" << lang << "translation";
            setProperty("ui_lang", lang);
            const QString qtTrFile = QLatin1String("qt_") + lang;
            const QString qtBaseTrFile = QLatin1String("qtbase_") + lang;
            // Tries up to four places in turn and stops at the first hit: the "qt_" file in Qt's
            // folder, then in the program's own, then "qtbase_" in the same order.
            if (!qtTranslator->load(qtTrFile, qtTrPath) && !qtTranslator->load(qtTrFile, trPath)
                && !qtTranslator->load(qtBaseTrFile, qtTrPath))
                qtTranslator->load(qtBaseTrFile, trPath);
            const QString qtkeychainTrFile = QLatin1String("qtkeychain_") + lang;
            if (!qtkeychainTranslator->load(qtkeychainTrFile, qtTrPath))
                qtkeychainTranslator->load(qtkeychainTrFile, trPath);
            for (QTranslator *loaded : {translator, qtTranslator, qtkeychainTranslator}) {
                // A translator whose load failed is empty; installing it would serve no purpose.
                if (!loaded->isEmpty())
                    installTranslator(loaded);
            }
            return;
        }
        // A provisional value after the first miss; a match later in the loop overwrites it.
        if (property("ui_lang").isNull())
            setProperty("ui_lang", QStringLiteral("C"));
    }
    // Reached without a value when the list of languages was empty and the loop did not run.
    if (property("ui_lang").isNull())
        setProperty("ui_lang", QStringLiteral("C"));
}

// ---- Configuration --------------------------------------------------------------------

void Application::moveOldConfigFolder()
{
    // QStandardPaths builds the location from the application name, so the name is switched for
    // one query to find the folder of the display name. It must be set back before anything else
    // asks for a path, ConfigFile included.
    setApplicationName(_theme->appNameGUI());
    QString oldDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (oldDir.endsWith(QLatin1Char('/')))
        oldDir.chop(1);
    setApplicationName(_theme->appName());
    // With one name for both, the "old" folder is this program's own data folder.
    const QString ownDataDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (QDir::cleanPath(oldDir) == QDir::cleanPath(ownDataDir) || !QFileInfo(oldDir).isDir())
        return;

    QString newDir = ConfigFile().configPath();
    if (newDir.endsWith(QLatin1Char('/')))
        newDir.chop(1);
    qCInfo(lcApplication) << "Migrating old config from" << oldDir << "to" << newDir;

    // Moves the whole folder in one step. QFile::rename does not overwrite, so an existing target
    // folder leads to the file-by-file way below.
    if (QFile::rename(oldDir, newDir)) {
        // Leaves a link at the old place, so paths that still name the old folder keep working.
        QFile::link(newDir, oldDir);
        return;
    }
    qCWarning(lcApplication) << "Failed to move the old config directory to its new location (" << oldDir << "to"
                             << newDir << ")";
    // mkdir creates a single level, so a missing parent folder ends the migration here and the old
    // files stay where they are.
    if (!QFileInfo(newDir).isDir() && !QDir().mkdir(newDir))
        return;
    // Lists plain files only; subfolders of the old folder are not moved on this path.
    const QStringList files = QDir(oldDir).entryList(QDir::Files);
    qCInfo(lcApplication) << "Will move the individual files" << files;
    for (const QString &name : files) {
        // A file that already exists at the target is kept, since rename refuses to overwrite it.
        // A failure is logged and the remaining files are still tried.
        if (!QFile::rename(oldDir + QLatin1Char('/') + name, newDir + QLatin1Char('/') + name))
            qCWarning(lcApplication) << "Fallback move of " << name << "also failed";
    }
}

// Backs up the configuration when the program version has changed, asks the user whether to go on
// and then records the new version. False means that the user chose to quit and the quit is
// already scheduled.
bool Application::configVersionMigration()
{
    QStringList deleteKeys;
    QStringList ignoreKeys;
    // Both calls add to the same two lists: keys to be deleted and keys to be ignored by this
    // version.
    AccountManager::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);
    FolderMan::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);

    ConfigFile configFile;
    const auto currentVersion = QVersionNumber::fromString(_theme->version());
    const auto storedVersion = QVersionNumber::fromString(configFile.clientVersionString());
    // Only a change of version needs backups; the same version has seen these keys before.
    if (currentVersion == storedVersion)
        return true;
    // Versions are compared number by number, so 3.10.0 counts as newer than 3.9.0, which a text
    // comparison would get wrong.
    const bool downgrading = storedVersion > currentVersion;

    QStringList backupFiles;
    // Takes regular *.cfg files directly in the folder; symbolic links are left out.
    const QStringList configFiles =
        QDir(configFile.configPath()).entryList({QStringLiteral("*.cfg")}, QDir::Files | QDir::NoSymLinks, QDir::Unsorted);
    for (const QString &name : configFiles)
        backupFiles.append(configFile.backup(name));

    // Without a backup there was no earlier configuration to warn about, and without a display
    // nobody could answer, so both cases go straight on to recording the version.
    if (configFile.showConfigBackupWarning() && !backupFiles.isEmpty() && !DesktopSession::isHeadless()) {
        UserPrompt::Message message;
        message.name = QStringLiteral("config-backup-warning");
        message.kind = UserPrompt::Kind::Warning;
        message.title = _theme->appNameGUI();
        message.text = tr("Some settings were configured in %1 versions of this client and use features that are "
                          "not available in this version.<br><br>Continuing will mean <b>%2 these settings</b>.<br><br>"
                          "The current configuration file was already backed up to <i>%3</i>.")
                           .arg(downgrading ? tr("newer", "newer software version") : tr("older", "older software version"),
                                deleteKeys.isEmpty() ? tr("ignoring") : tr("deleting"),
                                backupFiles.join(QLatin1String("<br>")));
        message.buttons = {{tr("Quit"), UserPrompt::Role::Accept}, {tr("Continue"), UserPrompt::Role::Destructive}};
        message.safeAnswer = 0;
        // Index into the buttons list above, as is safeAnswer; changing the order of the buttons
        // means changing both numbers.
        constexpr int continueButton = 1;
        if (UserPrompt::instance()->ask(message) != continueButton) {
            // The new version is not recorded on this path, so the next start asks again.
            QTimer::singleShot(0, this, &QApplication::quit);
            return false;
        }
        // The group name does not matter: it is needed to get the settings object, and endGroup()
        // leaves it again so that the keys are removed by their full path.
        auto settings = ConfigFile::settingsWithGroup(QStringLiteral("foo"));
        settings->endGroup();
        for (const QString &key : qAsConst(deleteKeys))
            settings->remove(key);
    }

    // Written last, after backups and answer; from then on a start of the same version returns
    // early above.
    configFile.setClientVersionString(_theme->version());
    return true;
}

// ---- Tray -----------------------------------------------------------------------------

void Application::waitForSystemTray()
{
    if (DesktopSession::isHeadless())
        return;
    // With the "appmenu-qt5" platform theme the availability test is skipped and no waiting takes
    // place.
    if (qgetenv("QT_QPA_PLATFORMTHEME") == "appmenu-qt5" || DesktopSession::isSystemTrayAvailable())
        return;

    auto *clock = Clock::instance();
    qCInfo(lcApplication) << "System tray is not available, waiting...";
    // One step of waiting for each desktop, since the tray may come up shortly after the session
    // starts the client.
    clock->sleep(GuiConstants::trayWaitStep);

    // Lower case makes "XFCE" and "xfce" equal. The second variable is asked only if the first is
    // unset or empty.
    QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toLower();
    if (desktop.isEmpty())
        desktop = qEnvironmentVariable("DESKTOP_SESSION").toLower();

    if (desktop == QLatin1String("xfce")) {
        int failedChecks = 0;
        while (!DesktopSession::isSystemTrayAvailable()) {
            // Counts before sleeping: with a limit of 3, the third failed check warns at once,
            // after two sleeps in this loop.
            if (++failedChecks >= GuiConstants::trayWaitChecks) {
                qCWarning(lcApplication) << "System tray unavailable (xfce)";
                warnSystray();
                break;
            }
            clock->sleep(GuiConstants::trayWaitStep);
        }
    }

    // The tray has come up during the wait, so the icon is shown afresh.
    if (DesktopSession::isSystemTrayAvailable()) {
        tryTrayAgain();
        return;
    }
    // A start in the background should open no window, and with no account there is nothing for
    // the main window to show.
    if (_backgroundMode || AccountManager::instance()->accounts().isEmpty())
        return;
    if (desktop == QLatin1String("ubuntu")) {
        qCInfo(lcApplication) << "System tray still not available, but assuming it's fine on 'ubuntu' desktop";
        return;
    }
    qCInfo(lcApplication) << "System tray still not available, showing window and trying again later";
    showMainDialog();
    // One more attempt later on; tied to this object, it tests the GUI pointer when it fires.
    clock->singleShot(GuiConstants::tryTrayAgainDelay, this, [this] { tryTrayAgain(); });
}

// Separate from warnSystray, so the text can be obtained without showing a prompt.
UserPrompt::Message Application::trayWarningMessage()
{
    UserPrompt::Message message;
    message.name = QStringLiteral("tray-warning");
    message.kind = UserPrompt::Kind::Critical;
    message.title = tr("System Tray not available");
    message.text = tr("%1 requires a working system tray. If you are running XFCE, please follow "
                      "<a href=\"%2\">these instructions</a>. Otherwise, please install a system tray "
                      "application such as \"trayer\" and try again.")
                       .arg(Theme::instance()->appNameGUI(), xfceTrayHelpUrlC);
    return message;
}

void Application::warnSystray()
{
    UserPrompt::instance()->ask(trayWarningMessage());
}

void Application::tryTrayAgain()
{
    qCInfo(lcApplication) << "Trying tray icon, tray available:" << DesktopSession::isSystemTrayAvailable();
    if (_gui)
        _gui->hideAndShowTray();
}

// Common way to the tray window for the tray fallback and for a later start; does nothing without
// a display or before the GUI exists.
void Application::showMainDialog()
{
    if (DesktopSession::isHeadless()) {
        qCInfo(lcApplication) << "No display: not opening the tray window";
        return;
    }
    if (_gui)
        _gui->slotOpenMainDialog();
}

// The new value is not needed here: recomputing the overall status makes the GUI choose its icon
// again.
void Application::slotUseMonoIconsChanged(bool mono)
{
    Q_UNUSED(mono)
    if (_gui)
        _gui->slotComputeOverallSyncStatus();
}

void Application::slotGuiIsShowingSettings()
{
    Q_EMIT isShowingSettingsDialog();
}

// ---- Accounts and connection ----------------------------------------------------------

void Application::logHowToSetUpAnAccount()
{
    qCInfo(lcApplication).noquote()
        << "No account is configured and there is no display for the setup wizard. Set one up from the command line:"
        << QFileInfo(QCoreApplication::applicationFilePath()).fileName()
        << "--serverurl <server URL> --userid <user> --apppassword <app password> [--localdirpath <folder>]";
}

// Acts only while no account exists. With accounts it returns and the timer keeps running.
void Application::slotCheckConnection()
{
    if (!AccountManager::instance()->accounts().isEmpty())
        return;
    if (DesktopSession::isHeadless())
        logHowToSetUpAnAccount();
    else if (_gui)
        _gui->slotOpenSettingsDialog();
    // Stopped after the first hint, so the dialog or log message does not come back at each
    // interval; slotskarvelWizardDone starts the timer again.
    _checkConnectionTimer->stop();
}

// Called by the accountAdded signal and, for accounts restored at start, directly by
// connectAccountSignals. slotAccountStateRemoved must undo each connection made here.
void Application::slotAccountStateAdded(AccountState *accountState)
{
    if (_gui) {
        connect(accountState, &AccountState::stateChanged, _gui.data(), &skarvelGui::slotAccountStateChanged);
        connect(accountState->account().data(), &Account::serverVersionChanged, _gui.data(),
                &skarvelGui::slotTrayMessageIfServerUnsupported);
    }
    if (_folderManager) {
        connect(accountState, &AccountState::stateChanged, _folderManager.get(), &FolderMan::slotAccountStateChanged);
        connect(accountState->account().data(), &Account::serverVersionChanged, _folderManager.get(),
                &FolderMan::slotServerVersionChanged);
    }
    // Asked once directly as well, because a server version known before the connection was made
    // would not be signalled again.
    if (_gui)
        _gui->slotTrayMessageIfServerUnsupported(accountState->account().data());
}

// Takes back the connections of slotAccountStateAdded. If that was the last account, the user is
// led to setting up a new one, or told in the log how to do it when there is no display.
void Application::slotAccountStateRemoved(AccountState *accountState)
{
    if (_gui) {
        disconnect(accountState, &AccountState::stateChanged, _gui.data(), &skarvelGui::slotAccountStateChanged);
        disconnect(accountState->account().data(), &Account::serverVersionChanged, _gui.data(),
                   &skarvelGui::slotTrayMessageIfServerUnsupported);
    }
    if (_folderManager) {
        disconnect(accountState, &AccountState::stateChanged, _folderManager.get(), &FolderMan::slotAccountStateChanged);
        disconnect(accountState->account().data(), &Account::serverVersionChanged, _folderManager.get(),
                   &FolderMan::slotServerVersionChanged);
    }
    if (!_gui || !AccountManager::instance()->accounts().isEmpty())
        return;
    if (DesktopSession::isHeadless())
        logHowToSetUpAnAccount();
    else
        SkarvelSetupWizard::runWizard(this, SLOT(slotskarvelWizardDone(int)));
}

void Application::slotskarvelWizardDone(int result)
{
    // Done before the result is looked at, so syncing is switched on even if the wizard was
    // cancelled.
    FolderMan::instance()->setSyncEnabled(true);
    if (result != QDialog::Accepted)
        return;
    // Started before the check, because the check may stop the timer again if there is still no
    // account.
    _checkConnectionTimer->start();
    slotCheckConnection();
    // Exactly one account means that the first one was just set up; adding further accounts does
    // not touch the autostart setting again.
    if (AccountManager::instance()->accounts().size() == 1)
        Utility::setLaunchOnStartup(_theme->appName(), _theme->appNameGUI(), true);
    Systray::instance()->showWindow(Systray::WindowPosition::Default);
}

QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
void Application::slotSystemOnlineConfigurationChanged(const QNetworkConfiguration &configuration)
{
    if ((configuration.state() & QNetworkConfiguration::Active) == 0)
        return;
    const auto accounts = AccountManager::instance()->accounts();
    for (const AccountStatePtr &state : accounts)
        state->systemOnlineConfigurationChanged();
}
QT_WARNING_POP

void Application::slotCleanup()
{
    // Runs on aboutToQuit, while the objects still exist. Logins are revoked first, then accounts
    // saved, then folders unloaded and the GUI shut down last. The destructor follows later and
    // tests for what is left.
    qCInfo(lcApplication) << "Cleaning up before quitting";
    revokeUnkeptLoginsBeforeQuit(GuiConstants::quitRevocationWait);
    AccountManager::instance()->save(true);
    if (_folderManager)
        _folderManager->unloadAndDeleteAllFolders();
    if (_gui) {
        _gui->slotShutdown();
        _gui->deleteLater();
    }
}

// Gives up a login that the wizard has not kept and waits for pending revocations, at most for the
// given time, so quitting cannot hang on a slow server.
bool Application::revokeUnkeptLoginsBeforeQuit(std::chrono::milliseconds bound)
{
    // Comes before the wait, so that any revocation it starts is covered by it.
    SkarvelSetupWizard::dropUnkeptLogin();
    return AppPasswordRevocation::waitForPending(bound);
}

// ---- Files ----------------------------------------------------------------------------

void Application::openVirtualFile(const QString &filename)
{
    // Downloads the content of a placeholder and opens the file after the folder's next finished
    // sync. Names outside the sync folders, and files that are no placeholder, are logged and
    // ignored.
    Folder *folder = _folderManager ? _folderManager->folderForPath(filename) : nullptr;
    if (!folder) {
        qCWarning(lcApplication) << "Can't find sync folder for" << filename;
        return;
    }
    // A placeholder of the folder's own plug-in: a name with the suffix, or a file marked as one.
    const bool suffixed = filename.endsWith(placeholderSuffixC);
    if (!suffixed && !folder->vfs().isDehydratedPlaceholder(filename)) {
        qCWarning(lcApplication) << "Not a placeholder, nothing to download:" << filename;
        return;
    }
    // Cuts off the folder and the slash behind it. With the folder "/home/u/Sync" (12 characters),
    // "/home/u/Sync/docs/a.txt.vantora" is cut at 13 and gives "docs/a.txt.vantora".
    const QString relativePath = QDir::cleanPath(filename).mid(folder->cleanPath().length() + 1);
    folder->implicitlyHydrateFile(relativePath);

    // "a.txt.vantora" becomes "a.txt", the name under which the downloaded file appears. A
    // placeholder without the suffix keeps its name.
    const QString normalName = suffixed ? filename.left(filename.size() - placeholderSuffixC.size()) : filename;
    // The handler has to disconnect itself, but its connection is known only after connect()
    // returns; the shared pointer lets it read the value stored afterwards.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(folder, &Folder::syncFinished, folder, [connection, normalName] {
        // Makes the handler run once; otherwise each later sync of the folder would open the file
        // again.
        QObject::disconnect(*connection);
        // With a suffixed placeholder the real name is missing if the download failed, and then
        // nothing is opened.
        if (QFile::exists(normalName))
            QDesktopServices::openUrl(QUrl::fromLocalFile(normalName));
    });
}

// Handles requests of the system to open a file or link, then passes the event on to the base
// class in any case that returns here.
bool Application::event(QEvent *event)
{
    if (event->type() == QEvent::FileOpen) {
        const auto *openEvent = static_cast<QFileOpenEvent *>(event);
        qCDebug(lcApplication) << "macOS: Received a QFileOpenEvent";
        if (!openEvent->file().isEmpty()) {
            const QString file = openEvent->file();
            qCDebug(lcApplication) << "QFileOpenEvent" << file;
            // Postponed like the names on the command line, so the event is finished before the
            // download begins.
            QTimer::singleShot(0, this, [this, file] { openVirtualFile(file); });
        } else {
            const QUrl url = openEvent->url();
            if (url.isEmpty() || !url.isValid()) {
                const QString error = tr("The supplied url for local file editing '%1' is invalid!")
                                          .arg(url.toString(QUrl::RemoveQuery));
                qCInfo(lcApplication) << error;
                showHint(error.toUtf8());
            }
            if (isEditLocallyUrl(url)) {
                qCInfo(lcApplication) << "macOS: Opening local file for editing: " << url.host();
                EditLocallyManager::instance()->editLocally(url);
            } else {
                qCWarning(lcApplication) << "Ignoring a link that is not for local editing:" << url.scheme() << url.host();
            }
        }
    }
    return SharedTools::QtSingleApplication::event(event);
}

// ---- Process --------------------------------------------------------------------------

QByteArray Application::chromiumFlags(const QByteArray &userValue, bool runningAsRoot)
{
    // The user's own flags stay in front and the fixed ones follow. " --foo " as root gives "--foo
    // --disable-gpu --no-sandbox"; an empty or blank value adds nothing.
    QByteArrayList flags;
    if (!userValue.trimmed().isEmpty())
        flags.append(userValue.trimmed());
    flags.append("--disable-gpu");
    // Chromium refuses to start as root with its sandbox on, so the flag is added in that case
    // alone.
    if (runningAsRoot)
        flags.append("--no-sandbox");
    return flags.join(' ');
}

// First half of the signal handling: creates the socket pair and installs the handlers. A signal
// that comes before installQuitSignalHandlers is not lost, as its byte waits in the socket until
// the notifier reads it.
void Application::catchQuitSignals()
{
    // Must succeed before the handlers are installed, since they write to it. On failure the
    // signals keep their former effect. SOCK_CLOEXEC keeps the descriptors out of programs started
    // from here.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        qCWarning(lcApplication) << "Cannot watch for SIGINT and SIGTERM";
        return;
    }
    struct sigaction action = {};
    action.sa_handler = quitSignalHandler;
    sigemptyset(&action.sa_mask);
    // Restarts interrupted system calls where possible, so code elsewhere does not see them fail
    // because of the signal.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Gives both signals their default effect back, so from here on they end the process at once,
// without slotCleanup.
void Application::releaseQuitSignals()
{
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

// Second half: connects the socket to the event loop. Without a socket pair it does nothing.
void Application::installQuitSignalHandlers()
{
    if (signalPipe[0] < 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
        char byte;
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        // One signal is enough; with the notifier off, further ones do not call quit() again while
        // the program is shutting down.
        notifier->setEnabled(false);
        qCInfo(lcApplication) << "Quitting on a termination signal";
        quit();
    });
}

} // namespace SKV
