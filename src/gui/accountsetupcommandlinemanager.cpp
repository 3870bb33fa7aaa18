// SPDX-License-Identifier: GPL-2.0-or-later
#include "accountsetupcommandlinemanager.h"

#include "accountsetupfromcommandlinejob.h"
#include "configfile.h"
#include "folderdefinition.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>

#include <cstdio>
#include <optional>

namespace SKV {

// Collects account setup options from the command line and, once enough are present, starts a job
// that creates the account. parseCommandlineOption is called option by option and fills the fields
// of a single shared instance. After parsing, incompleteSetupError can explain what is lacking,
// and rememberConfiguration takes a snapshot of the configuration file. Both have to come before
// setupAccountFromCommandLine, which hands the values to the job and then empties the fields they
// depend on.
Q_LOGGING_CATEGORY(lcAccountSetupCommandLineManager, "corvane.gui.accountsetupcommandlinemanager", QtInfoMsg)

AccountSetupCommandLineManager *AccountSetupCommandLineManager::_instance = nullptr;

namespace {

// Read once: standard input has only one first line.
QString firstLineOfStandardInput()
{
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return QString();
    QByteArray line = input.readLine();
    // Strips both characters in any order, so "abc\r\n" becomes "abc". Spaces stay, since they may
    // belong to the password.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

bool hasScheme(const QString &value)
{
    return value.contains(QLatin1String(":/"));
}

// A URL without a scheme is meant for https, never silently for plain http.
QUrl serverUrlFromOption(const QString &value)
{
    const QString text = hasScheme(value) ? value : QLatin1String("https://") + value;
    return QUrl(text, QUrl::TolerantMode);
}

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Has three outcomes, so the caller can tell an unreadable word from a plain "no". Case is
// ignored: "YES" gives true, while "on" gives no value.
std::optional<bool> switchValue(const QString &value)
{
    const QString word = value.toLower();
    if (word == QLatin1String("1") || word == QLatin1String("true") || word == QLatin1String("yes"))
        return true;
    if (word == QLatin1String("0") || word == QLatin1String("false") || word == QLatin1String("no"))
        return false;
    return std::nullopt;
}

} // namespace

AccountSetupCommandLineManager *AccountSetupCommandLineManager::instance()
{
    if (!_instance)
        _instance = new AccountSetupCommandLineManager;
    return _instance;
}

void AccountSetupCommandLineManager::destroy()
{
    // Deletion waits for the event loop, but the pointer is cleared at once, so a later instance()
    // call builds a new object and never returns one about to be deleted.
    if (_instance)
        _instance->deleteLater();
    _instance = nullptr;
}

// Returning false has two meanings: with errorMessage untouched the option is not one of these,
// and with it set the option was recognised but its value was missing or bad. The iterator moves
// on only when a value is taken.
bool AccountSetupCommandLineManager::parseCommandlineOption(const QString &option,
                                                            QListIterator<QString> &optionsIterator,
                                                            QString &errorMessage)
{
    // The position in this table is the case number in the switch below, so entries and cases must
    // be changed together; "--serverurl" is index 3, for example.
    static const struct
    {
        const char *option;
        const char *missing;
    } options[] = {
        {"--apppassword", "apppassword not specified"},   {"--localdirpath", "basedir not specified"},
        {"--remotedirpath", "remotedir not specified"},   {"--serverurl", "serverurl not specified"},
        {"--userid", "userid not specified"},             {"--isvfsenabled", "isvfsenabled not specified"},
    };
    int index = -1;
    for (int i = 0; i < int(std::size(options)); ++i) {
        if (option == QLatin1String(options[i].option))
            index = i;
    }
    if (index < 0)
        return false;
    // Set before the value is checked, so even an option lacking its value counts as an attempt at
    // setup for incompleteSetupError.
    _sawSetupOption = true;
    // A following word that starts with "--" is the next option, not a value: "--userid
    // --serverurl" reports the user ID as missing. A single "-" passes, as "--apppassword -"
    // needs. A password that itself starts with "--" has to come through standard input.
    if (!optionsIterator.hasNext() || optionsIterator.peekNext().startsWith(QLatin1String("--"))) {
        errorMessage = QString::fromLatin1(options[index].missing);
        return false;
    }
    const QString value = optionsIterator.next();
    switch (index) {
    case 0:
        _appPassword = value == standardInputValue() ? firstLineOfStandardInput() : value;
        // Records that the option was given even if the password turns out empty, which lets
        // incompleteSetupError word the two cases differently.
        _sawAppPassword = true;
        break;
    case 1:
        // The folder is meant relative to where the command was given; a "~" that no shell
        // expanded (quoted, or from a launcher) is still the home folder.
        _localDirPath = QDir::cleanPath(QDir::current().absoluteFilePath(FolderDefinition::expandHome(value)));
        break;
    case 2:
        _remoteDirPath = value;
        break;
    case 3:
        _serverUrl = serverUrlFromOption(value);
        _serverUrlSchemeImplied = !hasScheme(value);
        if (!isWebAddress(_serverUrl)) {
            errorMessage = QStringLiteral("Not a web address: %1 (expected http://host or https://host)").arg(value);
            return false;
        }
        break;
    case 4:
        _userId = value;
        break;
    case 5: {
        // A word that is no switch must not quietly mean "off".
        const std::optional<bool> enabled = switchValue(value);
        if (!enabled) {
            errorMessage = QStringLiteral("Invalid value for --isvfsenabled: %1 (expected 1, 0, true, false, yes or no)").arg(value);
            return false;
        }
        _isVfsEnabled = *enabled;
        break;
    }
    }
    return true;
}

bool AccountSetupCommandLineManager::isCommandLineParsed() const
{
    // Only these three are required; both directory options and the virtual files switch may be
    // left out. A default QUrl is invalid, so a server that was never given fails here.
    return !_appPassword.isEmpty() && !_userId.isEmpty() && _serverUrl.isValid();
}

QString AccountSetupCommandLineManager::usageLine()
{
    return QStringLiteral("Usage: %1 --serverurl URL --userid USER --apppassword - [--localdirpath DIR] "
                          "[--remotedirpath PATH] [--isvfsenabled 1]\n"
                          "(with \"--apppassword -\" the app password is the first line of standard input)")
        .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

QString AccountSetupCommandLineManager::incompleteSetupError() const
{
    // An empty result means there is nothing to complain about: either no setup option was used or
    // the set is complete.
    if (!_sawSetupOption || isCommandLineParsed())
        return QString();
    QStringList missing;
    if (_serverUrl.isEmpty())
        missing.append(QStringLiteral("--serverurl"));
    if (_userId.isEmpty())
        missing.append(QStringLiteral("--userid"));
    // Tests the flag, not the text, so an empty password is not reported as a missing option. With
    // only "--userid" given, the list becomes "--serverurl, --apppassword".
    if (!_sawAppPassword)
        missing.append(QStringLiteral("--apppassword"));
    const QString problem = missing.isEmpty()
        ? QStringLiteral("The app password is empty.")
        : QStringLiteral("Setting up an account needs %1 as well.").arg(missing.join(QLatin1String(", ")));
    return problem + QLatin1Char('\n') + usageLine();
}

void AccountSetupCommandLineManager::rememberConfiguration()
{
    // Skipped on a start without complete setup options, leaving the snapshot at its default
    // value.
    if (isCommandLineParsed())
        _configurationAsFound = ConfigurationSnapshot::take(ConfigFile().configFile());
}

void AccountSetupCommandLineManager::setupAccountFromCommandLine()
{
    if (isCommandLineParsed()) {
        qCInfo(lcAccountSetupCommandLineManager).noquote()
            << QStringLiteral("Command line has been parsed and account setup parameters have been found. "
                              "Attempting setup a new account %1...")
                   .arg(_userId);
        auto *job = new AccountSetupFromCommandLineJob(_appPassword, _userId, _serverUrl, _localDirPath,
                                                       _isVfsEnabled, _remoteDirPath, parent());
        // These two values are not constructor arguments, so they must be set before the job is
        // started below.
        job->setServerUrlSchemeImplied(_serverUrlSchemeImplied);
        job->setConfigurationAsFound(_configurationAsFound);
        job->handleAccountSetupFromCommandLine();
    } else {
        qCInfo(lcAccountSetupCommandLineManager)
            << "No account setup parameters have been found, or they are invalid. Proceed with normal startup...";
    }
    // Runs on both paths, so the password does not linger in this object and a second call cannot
    // start the same setup again.
    clear();
}

void AccountSetupCommandLineManager::clear()
{
    _appPassword.clear();
    _userId.clear();
    _serverUrl.clear();
    _remoteDirPath.clear();
    _localDirPath.clear();
    _isVfsEnabled = false;
    _sawAppPassword = false;
    _serverUrlSchemeImplied = false;
    _configurationAsFound = ConfigurationSnapshot();
}

} // namespace SKV
