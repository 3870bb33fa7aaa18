// SPDX-License-Identifier: GPL-2.0-or-later
#include "configfile.h"

#include "asserts.h"
#include "excludedfiles.h"
#include "keychainjob.h"
#include "productconstants.h"
#include "theme.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QNetworkProxy>
#include <QSettings>
#include <QStandardPaths>
#include <QWidget>

#include <algorithm>
#include <functional>

using namespace std::chrono_literals;

namespace SKV {

// Reads and writes the client's settings in one INI file inside the configuration folder, opening
// a short-lived QSettings for most calls. getValue falls back to a system-wide file when the
// user's file lacks a key, while userValue looks at the user's file alone. Per-connection values
// sit in a group named after the connection, and an empty name means the default one. Getters
// supply defaults and some replace out-of-range values, so callers need not check those again.
// Passwords go to the keychain, and copies still found in the file are moved there on first read.
// The folder and a few paths are static state shared by all instances, so a custom folder should
// be set before anything is read.
Q_LOGGING_CATEGORY(lcConfigFile, "corvane.sync.configfile", QtInfoMsg)

namespace {

// These strings are the keys as they appear in users' files. Changing one makes the stored value
// invisible, and the getter silently returns its default.
const QString optionalServerNotificationsC = QStringLiteral("optionalServerNotifications");
const QString showCallNotificationsC = QStringLiteral("showCallNotifications");
const QString showInExplorerNavigationPaneC = QStringLiteral("showInExplorerNavigationPane");
const QString monoIconsC = QStringLiteral("monoIcons");
const QString showMainDialogAsNormalWindowC = QStringLiteral("showMainDialogAsNormalWindow");
const QString showExperimentalOptionsC = QStringLiteral("showExperimentalOptions");
const QString crashReporterC = QStringLiteral("crashReporter");
const QString promptDeleteC = QStringLiteral("promptDeleteAllFiles");
const QString moveToTrashC = QStringLiteral("moveToTrash");
const QString confirmExternalStorageC = QStringLiteral("confirmExternalStorage");
const QString newBigFolderSizeLimitC = QStringLiteral("newBigFolderSizeLimit");
const QString useNewBigFolderSizeLimitC = QStringLiteral("useNewBigFolderSizeLimit");
const QString overrideServerUrlC = QStringLiteral("overrideServerUrl");
const QString overrideLocalDirC = QStringLiteral("overrideLocalDir");
const QString isVfsEnabledC = QStringLiteral("isVfsEnabled");
const QString clientVersionC = QStringLiteral("clientVersion");
const QString showConfigBackupWarningC = QStringLiteral("showConfigBackupWarning");
const QString geometryC = QStringLiteral("geometry");

const QString timeoutC = QStringLiteral("timeout");
const QString chunkSizeC = QStringLiteral("chunkSize");
const QString minChunkSizeC = QStringLiteral("minChunkSize");
const QString maxChunkSizeC = QStringLiteral("maxChunkSize");
const QString targetChunkUploadDurationC = QStringLiteral("targetChunkUploadDuration");

const QString remotePollIntervalC = QStringLiteral("remotePollInterval");
const QString forceSyncIntervalC = QStringLiteral("forceSyncInterval");
const QString fullLocalDiscoveryIntervalC = QStringLiteral("fullLocalDiscoveryInterval");
const QString notificationRefreshIntervalC = QStringLiteral("notificationRefreshInterval");
const QString updateCheckIntervalC = QStringLiteral("updateCheckInterval");

const QString skipUpdateCheckC = QStringLiteral("skipUpdateCheck");
const QString autoUpdateCheckC = QStringLiteral("autoUpdateCheck");
const QString updateSegmentC = QStringLiteral("updateSegment");
const QString updateChannelC = QStringLiteral("updateChannel");

// QSettings treats the slash as a group separator, so "Proxy/type" is stored as the key type in a
// [Proxy] section and can be read without calling beginGroup.
const QString proxyTypeC = QStringLiteral("Proxy/type");
const QString proxyHostC = QStringLiteral("Proxy/host");
const QString proxyPortC = QStringLiteral("Proxy/port");
const QString proxyNeedsAuthC = QStringLiteral("Proxy/needsAuth");
const QString proxyUserC = QStringLiteral("Proxy/user");
const QString proxyPassC = QStringLiteral("Proxy/pass");

const QString useUploadLimitC = QStringLiteral("BWLimit/useUploadLimit");
const QString useDownloadLimitC = QStringLiteral("BWLimit/useDownloadLimit");
const QString uploadLimitC = QStringLiteral("BWLimit/uploadLimit");
const QString downloadLimitC = QStringLiteral("BWLimit/downloadLimit");

const QString automaticLogDirC = QStringLiteral("logToTemporaryLogDir");
const QString logDirC = QStringLiteral("logDir");
const QString logDebugC = QStringLiteral("logDebug");
const QString logExpireC = QStringLiteral("logExpire");
const QString logFlushC = QStringLiteral("logFlush");

const QString certPathC = QStringLiteral("http_certificatePath");
const QString certPasswdC = QStringLiteral("http_certificatePasswd");

// Both names are looked up in the user's folder, the first one preferred. The system-wide lookup
// knows the first name alone.
const QString excludeFileNameC = QStringLiteral("sync-exclude.lst");
const QString legacyExcludeFileNameC = QStringLiteral("exclude.lst");
// Below the configuration folder, whose path ends with a slash.
const QString logsFolderC = QStringLiteral("logs");
// The places are the source path, the time and the version. The version brings its own leading
// underscore, so nothing dangles when it is empty.
const QString backupFormatC = QStringLiteral("%1.backup_%2%3");
const QString backupTimeFormatC = QStringLiteral("yyyyMMdd_HHmmss");

// Keychain entry names.
const QString proxyPasswordKeychainKey = QStringLiteral("proxy-password");
const QString certificatePasswordKeychainKey = QStringLiteral("client-certificate-password");

constexpr int defaultTimeoutSeconds = 300;
// The products here are computed as int and widened afterwards. The largest, 1,000,000,000, still
// fits a 32-bit int; a bigger limit needs a qint64 operand first.
constexpr qint64 defaultChunkSize = 10 * 1000 * 1000;
constexpr qint64 defaultMinChunkSize = 1000 * 1000;
constexpr qint64 defaultMaxChunkSize = 1000 * 1000 * 1000;
constexpr auto defaultTargetChunkUploadDuration = 1min;

// The units convert by themselves when assigned to milliseconds, so 30s becomes 30000, which is
// the form the file holds.
constexpr auto defaultRemotePollInterval = 30s;
constexpr auto minimumRemotePollInterval = 5s;
constexpr auto defaultForceSyncInterval = 2h;
constexpr auto defaultFullLocalDiscoveryInterval = 1h;
constexpr auto minimumNotificationRefreshInterval = 1min;
constexpr auto defaultUpdateCheckInterval = 10h;
constexpr auto minimumUpdateCheckInterval = 5min;

// Lies outside the accepted range 0 to maxUpdateSegment, so a missing key takes the same path in
// updateSegment as an invalid one.
constexpr int unsetUpdateSegment = -1;
constexpr int maxUpdateSegment = 99;
const QString stableChannel = QStringLiteral("stable");
const QString betaChannel = QStringLiteral("beta");
// Must stay below the two channel names: objects in one source file are initialised in order of
// definition, and the list copies their values.
const QStringList validUpdateChannels = {stableChannel, betaChannel};
// Pre-release builds follow the beta channel; this build has no version suffix.
const QString versionSuffix;
const QStringList preReleaseSuffixes = {QStringLiteral("daily"), QStringLiteral("nightly"),
                                        QStringLiteral("alpha"), QStringLiteral("rc"),
                                        QStringLiteral("beta")};

constexpr int defaultUploadLimitKBytes = 10;
constexpr int defaultDownloadLimitKBytes = 80;
constexpr int defaultLogExpireHours = 24;

// Empty means no override. When set, it redirects both the system settings file and the system
// exclude list.
QString systemConfigDirOverride;

// Reads, writes and deletes must agree on this name. If it changes, entries saved under the old
// one are no longer found.
QString keychainService()
{
    return Theme::instance()->appName();
}

// The result matters to callers: they drop the copy in the file only after a true, so a failed
// write must not be reported as success.
bool writeSecret(const QString &key, const QString &secret)
{
    KeychainJob job(KeychainJob::Write, keychainService(), key);
    job.setTextData(secret);
    if (job.exec())
        return true;
    qCWarning(lcConfigFile) << "WritePasswordJob failed with" << job.errorString();
    return false;
}

// Returns an empty string both for a missing entry and for a failed read. A missing entry is
// normal when no password was set, so it is the failure alone that gets logged.
QString readSecret(const QString &key)
{
    KeychainJob job(KeychainJob::Read, keychainService(), key);
    if (job.exec())
        return job.textData();
    if (job.error() != KeychainJob::EntryNotFound)
        qCWarning(lcConfigFile) << "ReadPasswordJob failed with" << job.errorString();
    return QString();
}

// An entry that is already absent counts as deleted, so clearing a password twice logs nothing.
void deleteSecret(const QString &key)
{
    KeychainJob job(KeychainJob::Delete, keychainService(), key);
    if (!job.exec() && job.error() != KeychainJob::EntryNotFound)
        qCWarning(lcConfigFile) << "DeletePasswordJob failed with" << job.errorString();
}

// A password an older version kept in the file moves to the keychain; the file keeps it while
// the keychain cannot take it, so it is never lost.
QString migrateSecret(const QString &legacy, const QString &keychainKey,
                      const std::function<void()> &removeLegacy)
{
    // Nothing left in the file means the secret was moved earlier or was never there, so the
    // keychain is the one place to ask.
    if (legacy.isEmpty())
        return readSecret(keychainKey);
    // The order matters: the file's copy goes only once the keychain has accepted the secret. If
    // the write fails, the next read finds the copy again and retries.
    if (writeSecret(keychainKey, legacy))
        removeLegacy();
    // The value is already at hand, so the caller gets it whether or not the move worked.
    return legacy;
}

} // namespace

// Static, so a folder chosen through one instance applies to all. Empty until setConfDir succeeds
// or configPath fills in the platform default.
QString ConfigFile::_confDir;
QString ConfigFile::_discoveredLegacyConfigPath;

// The application name has to be set before configPath asks QStandardPaths for the default folder,
// because AppConfigLocation contains that name. Doing it in the constructor guarantees the order
// for instance methods.
ConfigFile::ConfigFile()
{
    // Every QSettings the process creates with the default format then writes INI.
    QCoreApplication::setApplicationName(Theme::instance()->appNameGUI());
    QSettings::setDefaultFormat(QSettings::IniFormat);
}

// Creates the folder if needed and returns false for an empty path, a path that cannot be created
// or one that is not a folder. On false the previous folder stays in force.
bool ConfigFile::setConfDir(const QString &path)
{
    if (path.isEmpty())
        return false;
    QFileInfo info(path);
    if (!info.exists()) {
        QDir().mkpath(path);
        // QFileInfo caches what it read, so without the refresh the check below could still see
        // the folder as missing right after mkpath made it.
        info.refresh();
    }
    if (!info.exists() || !info.isDir())
        return false;
    // An absolute path keeps the folder fixed if the working directory changes later. Cleaning
    // also removes dots and a trailing slash: "/tmp/a/../conf/" becomes "/tmp/conf".
    const QString dir = QDir::cleanPath(info.absoluteFilePath());
    qCInfo(lcConfigFile) << "Using custom config dir " << dir;
    _confDir = dir;
    return true;
}

// Returns the folder with exactly one slash added when it has none, so callers can append a file
// name directly. The default location is looked up once and then kept in the shared static, even
// though the method is const.
QString ConfigFile::configPath() const
{
    if (_confDir.isEmpty())
        _confDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (_confDir.endsWith(QLatin1Char('/')))
        return _confDir;
    return _confDir + QLatin1Char('/');
}

// Failures are logged and otherwise ignored, so the client still starts with the permissions it
// has.
void ConfigFile::restrictToOwner() const
{
    const QString folder = configPath();
    // mkpath also succeeds when the folder exists. The execute bit for the owner is needed to open
    // anything inside the folder.
    if (!QDir().mkpath(folder) || !QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        qCWarning(lcConfigFile) << "Cannot make the configuration folder private:" << folder;
    // On a first start there is no file yet, and that is not worth a warning. The file gets no
    // execute bit.
    if (exists() && !QFile::setPermissions(configFile(), QFile::ReadOwner | QFile::WriteOwner))
        qCWarning(lcConfigFile) << "Cannot make the configuration file private:" << configFile();
}

QString ConfigFile::configFile() const
{
    return configPath() + Theme::instance()->configFileName();
}

bool ConfigFile::exists() const
{
    return QFile::exists(configFile());
}

// Names the group used whenever a caller passes an empty connection. Changing it would orphan the
// values stored under the old group.
QString ConfigFile::defaultConnection() const
{
    return Theme::instance()->appName();
}

void ConfigFile::setSystemConfigDir(const QString &path)
{
    systemConfigDirOverride = path;
}

// The override replaces the whole path, with no application name appended to it.
QString ConfigFile::systemConfigDir()
{
    if (!systemConfigDirOverride.isEmpty())
        return systemConfigDirOverride;
    return QLatin1String(Product::systemConfigRoot) + QLatin1Char('/') + Theme::instance()->appName();
}

// Looks in the user's file first, then in the system file, then takes defaultValue. It works
// backwards: the system lookup gets defaultValue as its fallback, and its result becomes the
// fallback for the user lookup. With uploadLimit missing from the user's file and 50 in the system
// file, a default of 10 yields 50.
QVariant ConfigFile::getValue(const QString &key, const QString &group,
                              const QVariant &defaultValue) const
{
    const QString appName = Theme::instance()->appName();
    QVariant systemValue;
    {
        QSettings system(systemConfigDir() + QLatin1Char('/') + appName + QStringLiteral(".conf"),
                         QSettings::NativeFormat);
        // An empty group means top-level keys. The same group is applied to both files, so an
        // administrator can preset a value for one connection too.
        if (!group.isEmpty())
            system.beginGroup(group);
        systemValue = system.value(key, defaultValue);
    }

    QSettings settings(configFile(), QSettings::IniFormat);
    if (!group.isEmpty())
        settings.beginGroup(group);
    return settings.value(key, systemValue);
}

// Writes to the user's file at top level. There is no explicit sync; QSettings saves pending
// changes when it is destroyed at the end of the call.
void ConfigFile::setValue(const QString &key, const QVariant &value)
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.setValue(key, value);
}

// Hands defaultValue back unchanged. Callers pass the value they have already resolved from the
// files, so that value is what takes effect.
QVariant ConfigFile::getPolicySetting(const QString &key, const QVariant &defaultValue) const
{
    Q_UNUSED(key)
    return defaultValue;
}

// The counterpart of retrieveData. An empty group is mapped to the default connection in both, so
// the pair meets in the same section.
void ConfigFile::storeData(const QString &group, const QString &key, const QVariant &value)
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(connectionGroup(group));
    settings.setValue(key, value);
    settings.sync();
}

// Reads the user's file without the system fallback. A missing key gives an invalid QVariant,
// which toString turns into an empty string.
QVariant ConfigFile::retrieveData(const QString &group, const QString &key) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(connectionGroup(group));
    return settings.value(key);
}

// Removing a missing key does nothing. The key must not be empty, since QSettings then removes the
// whole current group.
void ConfigFile::removeData(const QString &group, const QString &key)
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(connectionGroup(group));
    settings.remove(key);
}

bool ConfigFile::dataExists(const QString &group, const QString &key) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(connectionGroup(group));
    return settings.contains(key);
}

std::unique_ptr<QSettings> ConfigFile::settingsWithGroup(const QString &group, QObject *parent)
{
    // The path is worked out on the first call and kept for the life of the process. A later
    // setConfDir does not reach this method, so the folder has to be chosen before.
    static QString keptPath;
    if (keptPath.isEmpty())
        keptPath = ConfigFile().configFile();
    // The caller owns the object through the unique_ptr. If a parent is given, it must outlive
    // that pointer, because a QObject parent deletes its remaining children.
    auto settings = std::make_unique<QSettings>(keptPath, QSettings::IniFormat, parent);
    // The group stays open on the returned object, so the caller's keys are relative to it.
    settings->beginGroup(group);
    return settings;
}

// The object name serves as the group, so it must be set, and two widgets with the same name would
// overwrite each other's geometry.
void ConfigFile::saveGeometry(QWidget *widget)
{
    SKV_ASSERT(!widget->objectName().isNull());
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(widget->objectName());
    settings.setValue(geometryC, widget->saveGeometry());
    settings.sync();
}

void ConfigFile::restoreGeometry(QWidget *widget)
{
    // With nothing stored, the byte array is empty, QWidget rejects it and the widget keeps its
    // current size and position.
    widget->restoreGeometry(getValue(geometryC, widget->objectName()).toByteArray());
}

void ConfigFile::saveGeometryHeader(QHeaderView *header)
{
    if (!header)
        return;
    SKV_ASSERT(!header->objectName().isEmpty());
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(header->objectName());
    settings.setValue(geometryC, header->saveState());
    settings.sync();
}

// Expects data written by saveGeometryHeader under the same object name. It reads the user's file
// directly, so a header layout has no system-wide preset, unlike restoreGeometry.
void ConfigFile::restoreGeometryHeader(QHeaderView *header)
{
    if (!header)
        return;
    SKV_ASSERT(!header->objectName().isNull());
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(header->objectName());
    header->restoreState(settings.value(geometryC).toByteArray());
}

QString ConfigFile::excludeFile(Scope scope) const
{
    switch (scope) {
    case UserScope: {
        QFileInfo info(configPath() + excludeFileNameC);
        // Tries the current name, then the legacy one. If neither is readable, it goes back to the
        // current name, so the path returned is the one where a new list should be created.
        if (!info.isReadable())
            info.setFile(configPath() + legacyExcludeFileNameC);
        if (!info.isReadable())
            info.setFile(configPath() + excludeFileNameC);
        return info.absoluteFilePath();
    }
    case SystemScope:
        return excludeFileFromSystem();
    }
    // Reached only with a value outside the two cases, since both of them return.
    SKV_ASSERT(false);
    return QString();
}

QString ConfigFile::excludeFileFromSystem()
{
    // A folder of its own (tests) holds the system list alone: the list shipped beside the
    // programs is never found, so never written, through this path.
    if (!systemConfigDirOverride.isEmpty())
        return QFileInfo(systemConfigDir() + QLatin1Char('/') + excludeFileNameC).absoluteFilePath();
    return findSystemExcludeFile(systemConfigDir(), QCoreApplication::applicationDirPath());
}

// Returns the first list that exists, with the system folder ahead of the program's own folder. If
// none is found, it still returns the path in the system folder, so callers must check that the
// file exists.
QString ConfigFile::findSystemExcludeFile(const QString &systemDir, const QString &programDir)
{
    const QFileInfo installed(systemDir + QLatin1Char('/') + excludeFileNameC);
    if (installed.exists())
        return installed.absoluteFilePath();

    const QFileInfo besideBinary(programDir + QLatin1Char('/') + excludeFileNameC);
    if (besideBinary.exists())
        return besideBinary.absoluteFilePath();

    // A relocatable install: <prefix>/bin/<binary> next to <prefix>/etc/<app>/.
    QDir prefix(programDir);
    if (prefix.cdUp() && prefix.cdUp() && !prefix.isRoot()
        && prefix.cd(QStringLiteral("etc")) && prefix.cd(Theme::instance()->appName())) {
        const QFileInfo inPrefix(prefix.filePath(excludeFileNameC));
        if (inPrefix.exists())
            return inPrefix.absoluteFilePath();
    }
    return installed.absoluteFilePath();
}

// Registers one list, the user's if it can be had and the system's otherwise. It never adds both.
void ConfigFile::setupDefaultExcludeFilePaths(ExcludedFiles &excludedFiles)
{
    const ConfigFile cfg;
    const QString systemList = cfg.excludeFile(SystemScope);
    const QString userList = cfg.excludeFile(UserScope);

    if (!QFile::exists(userList)) {
        qCInfo(lcConfigFile) << "User defined ignore list does not exist:" << userList;
        // Gives the user a copy to edit. Since an existing list is left alone, later changes to
        // the system list do not reach users who already have theirs. The copy fails if the
        // configuration folder does not exist.
        if (!QFile::copy(systemList, userList))
            qCInfo(lcConfigFile) << "Could not copy over default list to:" << userList;
    }

    // Checked again because the copy may have failed. The system list is then used directly, and
    // the next start tries the copy again.
    if (QFile::exists(userList)) {
        qCInfo(lcConfigFile) << "Adding user defined ignore list to fswalk:" << userList;
        excludedFiles.addExcludeFilePath(userList);
        return;
    }
    qCInfo(lcConfigFile) << "Adding system ignore list to fswalk:" << systemList;
    excludedFiles.addExcludeFilePath(systemList);
}

// Copies a file of the configuration folder beside the original and returns the path meant for the
// copy, also when copying failed. The version in the name is the stored one, so a backup taken
// after setClientVersionString carries the new version.
QString ConfigFile::backup(const QString &fileName) const
{
    const QString source = configPath() + fileName;
    QString versionText = clientVersionString();
    if (!versionText.isEmpty())
        versionText.prepend(QLatin1Char('_'));
    // The three-argument arg fills all places in one pass, so a "%2" that happens to be in the
    // folder path is not replaced.
    const QString target = backupFormatC.arg(
        source, QDateTime::currentDateTime().toString(backupTimeFormatC), versionText);

    // QFile::copy never overwrites an existing file.
    if (!QFile::copy(source, target))
        qCWarning(lcConfigFile) << "Failed to create a backup of the config file" << source;
    return target;
}

QString ConfigFile::discoveredLegacyConfigPath()
{
    return _discoveredLegacyConfigPath;
}

void ConfigFile::setDiscoveredLegacyConfigPath(const QString &path)
{
    if (_discoveredLegacyConfigPath == path)
        return;
    _discoveredLegacyConfigPath = path;
}

// Skips the system file, so a preset there has no effect on settings read through here. Use
// getValue where an administrator's value should count.
QVariant ConfigFile::userValue(const QString &key, const QVariant &defaultValue) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    return settings.value(key, defaultValue);
}

// Syncs at once, so the value is on disk and visible to other processes when the call returns.
void ConfigFile::setUserValue(const QString &key, const QVariant &value)
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
}

QString ConfigFile::connectionGroup(const QString &connection) const
{
    return connection.isEmpty() ? defaultConnection() : connection;
}

bool ConfigFile::optionalServerNotifications() const
{
    return userValue(optionalServerNotificationsC, true).toBool();
}

void ConfigFile::setOptionalServerNotifications(bool show)
{
    setUserValue(optionalServerNotificationsC, show);
}

// Both switches must be on. Turning off server notifications silences calls too, but leaves the
// stored call setting as it was for when they are turned on again.
bool ConfigFile::showCallNotifications() const
{
    return userValue(showCallNotificationsC, true).toBool() && optionalServerNotifications();
}

void ConfigFile::setShowCallNotifications(bool show)
{
    setUserValue(showCallNotificationsC, show);
}

bool ConfigFile::showInExplorerNavigationPane() const
{
    return userValue(showInExplorerNavigationPaneC, false).toBool();
}

void ConfigFile::setShowInExplorerNavigationPane(bool show)
{
    setUserValue(showInExplorerNavigationPaneC, show);
}

bool ConfigFile::monoIcons() const
{
    return userValue(monoIconsC, false).toBool();
}

void ConfigFile::setMonoIcons(bool mono)
{
    setUserValue(monoIconsC, mono);
}

bool ConfigFile::showMainDialogAsNormalWindow() const
{
    return getValue(showMainDialogAsNormalWindowC, QString(), false).toBool();
}

bool ConfigFile::showExperimentalOptions() const
{
    return userValue(showExperimentalOptionsC, false).toBool();
}

bool ConfigFile::crashReporter() const
{
    const QVariant fallback = userValue(crashReporterC, true);
    // The stored value goes in as the default, which gives a policy the last word and the user's
    // choice the next.
    return getPolicySetting(crashReporterC, fallback).toBool();
}

void ConfigFile::setCrashReporter(bool enabled)
{
    setUserValue(crashReporterC, enabled);
}

bool ConfigFile::promptDeleteFiles() const
{
    return userValue(promptDeleteC, false).toBool();
}

void ConfigFile::setPromptDeleteFiles(bool prompt)
{
    setUserValue(promptDeleteC, prompt);
}

bool ConfigFile::moveToTrash() const
{
    return getValue(moveToTrashC, QString(), false).toBool();
}

void ConfigFile::setMoveToTrash(bool enabled)
{
    setValue(moveToTrashC, enabled);
}

bool ConfigFile::confirmExternalStorage() const
{
    const QVariant fallback = getValue(confirmExternalStorageC, QString(), true);
    return getPolicySetting(confirmExternalStorageC, fallback).toBool();
}

void ConfigFile::setConfirmExternalStorage(bool confirm)
{
    setValue(confirmExternalStorageC, confirm);
}

// Returns whether the limit applies and its size. A stored 500 with the switch on gives (true,
// 500). A stored -1 gives (false, 0): a negative size turns the limit off whatever the switch
// says, and the size returned is never below zero.
QPair<bool, qint64> ConfigFile::newBigFolderSizeLimit() const
{
    const qint64 fallback =
        getValue(newBigFolderSizeLimitC, QString(), Theme::instance()->newBigFolderSizeLimit())
            .toLongLong();
    const qint64 megabytes = getPolicySetting(newBigFolderSizeLimitC, fallback).toLongLong();
    const bool enabled = megabytes >= 0 && useNewBigFolderSizeLimit();
    return qMakePair(enabled, qMax<qint64>(0, megabytes));
}

void ConfigFile::setNewBigFolderSizeLimit(bool enabled, qint64 megabytes)
{
    // The size is saved even when the limit is switched off, so it is still there when the user
    // switches it on again.
    setValue(newBigFolderSizeLimitC, megabytes);
    setValue(useNewBigFolderSizeLimitC, enabled);
}

bool ConfigFile::useNewBigFolderSizeLimit() const
{
    const QVariant fallback = getValue(useNewBigFolderSizeLimitC, QString(), true);
    return getPolicySetting(useNewBigFolderSizeLimitC, fallback).toBool();
}

QString ConfigFile::overrideServerUrl() const
{
    return userValue(overrideServerUrlC, QString()).toString();
}

void ConfigFile::setOverrideServerUrl(const QString &url)
{
    setUserValue(overrideServerUrlC, url);
}

QString ConfigFile::overrideLocalDir() const
{
    return userValue(overrideLocalDirC, QString()).toString();
}

void ConfigFile::setOverrideLocalDir(const QString &path)
{
    setUserValue(overrideLocalDirC, path);
}

bool ConfigFile::isVfsEnabled() const
{
    return userValue(isVfsEnabledC, false).toBool();
}

// A missing key does not count as unchanged, although isVfsEnabled reads it as false. The first
// call therefore stores an explicit value, even if that is false.
void ConfigFile::setVfsEnabled(bool enabled)
{
    // Written at every start: an unchanged value must not rewrite (and sync) the whole file.
    if (QSettings(configFile(), QSettings::IniFormat).contains(isVfsEnabledC) && isVfsEnabled() == enabled)
        return;
    setUserValue(isVfsEnabledC, enabled);
}

QString ConfigFile::clientVersionString() const
{
    return userValue(clientVersionC, QString()).toString();
}

void ConfigFile::setClientVersionString(const QString &version)
{
    setUserValue(clientVersionC, version);
}

bool ConfigFile::showConfigBackupWarning() const
{
    return getValue(showConfigBackupWarningC, QString(), false).toBool();
}

int ConfigFile::timeout() const
{
    return userValue(timeoutC, defaultTimeoutSeconds).toInt();
}

// Text that is not a number converts to 0 and is replaced as well. A chunkSize of 0 or "abc" gives
// 10,000,000.
qint64 ConfigFile::positiveChunkValue(const QString &key, qint64 defaultValue) const
{
    const qint64 value = userValue(key, defaultValue).toLongLong();
    if (value > 0)
        return value;
    // A zero chunk would never finish an upload.
    qCWarning(lcConfigFile) << "Ignoring" << key << "of" << value << "using" << defaultValue;
    return defaultValue;
}

qint64 ConfigFile::chunkSize() const
{
    return positiveChunkValue(chunkSizeC, defaultChunkSize);
}

qint64 ConfigFile::minChunkSize() const
{
    return positiveChunkValue(minChunkSizeC, defaultMinChunkSize);
}

qint64 ConfigFile::maxChunkSize() const
{
    return positiveChunkValue(maxChunkSizeC, defaultMaxChunkSize);
}

std::chrono::milliseconds ConfigFile::targetChunkUploadDuration() const
{
    // One minute becomes 60000. The cast to qint64 below settles the type for QVariant, as the
    // count type of milliseconds differs between platforms.
    const auto fallback = std::chrono::milliseconds(defaultTargetChunkUploadDuration).count();
    return std::chrono::milliseconds(
        userValue(targetChunkUploadDurationC, qint64(fallback)).toLongLong());
}

// The file holds plain millisecond counts in the connection's group. Nothing is checked here:
// unreadable text becomes 0, and enforcing a minimum is left to the callers that have one.
std::chrono::milliseconds ConfigFile::connectionInterval(const QString &connection,
                                                         const QString &key,
                                                         std::chrono::milliseconds defaultValue) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(connectionGroup(connection));
    return std::chrono::milliseconds(
        settings.value(key, qint64(defaultValue.count())).toLongLong());
}

// A value that is too small is replaced by the default, not raised to the minimum: 4000 gives
// 30000, while 5000 is accepted as it is.
std::chrono::milliseconds ConfigFile::remotePollInterval(const QString &connection) const
{
    const std::chrono::milliseconds fallback = defaultRemotePollInterval;
    const auto interval = connectionInterval(connection, remotePollIntervalC, fallback);
    if (interval >= minimumRemotePollInterval)
        return interval;
    qCWarning(lcConfigFile) << "Remote Interval is less than 5 seconds, reverting to"
                            << fallback.count();
    return fallback;
}

void ConfigFile::setRemotePollInterval(std::chrono::milliseconds interval,
                                       const QString &connection)
{
    if (interval < minimumRemotePollInterval) {
        qCWarning(lcConfigFile) << "Remote Poll interval of " << interval.count()
                                << " is below five seconds.";
        // The stored interval is left untouched, so a refused value does not reset an earlier
        // valid one.
        return;
    }
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(connectionGroup(connection));
    settings.setValue(remotePollIntervalC, qint64(interval.count()));
    settings.sync();
}

// Never shorter than the poll interval of the same connection. With polling at 30000, a stored
// 10000 gives 30000. Because remotePollInterval has already applied its own minimum, the result is
// at least five seconds.
std::chrono::milliseconds ConfigFile::forceSyncInterval(const QString &connection) const
{
    const auto pollInterval = remotePollInterval(connection);
    const auto interval = connectionInterval(connection, forceSyncIntervalC, defaultForceSyncInterval);
    if (interval >= pollInterval)
        return interval;
    qCWarning(lcConfigFile)
        << "Force sync interval is less than the remote poll inteval, reverting to"
        << pollInterval.count();
    return pollInterval;
}

// One value for the whole client, read from the default connection's group.
std::chrono::milliseconds ConfigFile::fullLocalDiscoveryInterval() const
{
    return connectionInterval(QString(), fullLocalDiscoveryIntervalC,
                              defaultFullLocalDiscoveryInterval);
}

std::chrono::milliseconds ConfigFile::notificationRefreshInterval(const QString &connection) const
{
    const auto interval = connectionInterval(connection, notificationRefreshIntervalC,
                                             minimumNotificationRefreshInterval);
    // Unlike the poll interval, a small value is raised to the minimum. That minimum is also the
    // default here.
    if (interval >= minimumNotificationRefreshInterval)
        return interval;
    qCWarning(lcConfigFile)
        << "Notification refresh interval smaller than one minute, setting to one minute";
    return minimumNotificationRefreshInterval;
}

// A missing value gives ten hours, but one that is too small gives five minutes, so the two cases
// end far apart.
std::chrono::milliseconds ConfigFile::updateCheckInterval(const QString &connection) const
{
    const auto interval =
        connectionInterval(connection, updateCheckIntervalC, defaultUpdateCheckInterval);
    if (interval >= minimumUpdateCheckInterval)
        return interval;
    qCWarning(lcConfigFile) << "Update check interval less than five minutes, resetting to 5 minutes";
    return minimumUpdateCheckInterval;
}

// A top-level value beats the one in the connection's group, and within each level the user's file
// beats the system file. With true in the group and false at top level, the result is false.
bool ConfigFile::skipUpdateCheck(const QString &connection) const
{
    const QVariant fallback = getValue(skipUpdateCheckC, connectionGroup(connection), false);
    const QVariant value = getValue(skipUpdateCheckC, QString(), fallback);
    return getPolicySetting(skipUpdateCheckC, value).toBool();
}

// Writes to the connection's group, so a top-level skipUpdateCheck in either file still overrides
// it.
void ConfigFile::setSkipUpdateCheck(bool skip, const QString &connection)
{
    storeData(connectionGroup(connection), skipUpdateCheckC, skip);
}

// Uses the same order of lookup as skipUpdateCheck, but checks are on when nothing is stored.
bool ConfigFile::autoUpdateCheck(const QString &connection) const
{
    const QVariant fallback = getValue(autoUpdateCheckC, connectionGroup(connection), true);
    const QVariant value = getValue(autoUpdateCheckC, QString(), fallback);
    return getPolicySetting(autoUpdateCheckC, value).toBool();
}

void ConfigFile::setAutoUpdateCheck(bool autoCheck, const QString &connection)
{
    storeData(connectionGroup(connection), autoUpdateCheckC, autoCheck);
}

// Draws a number once and stores it, so that an installation keeps its segment from one start to
// the next. A stored value outside the range, such as 150, is replaced in the same way.
int ConfigFile::updateSegment() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    int segment = settings.value(updateSegmentC, unsetUpdateSegment).toInt();
    if (segment >= 0 && segment <= maxUpdateSegment)
        return segment;
    segment = Utility::rand() % maxUpdateSegment;
    settings.setValue(updateSegmentC, segment);
    return segment;
}

QString ConfigFile::updateChannel() const
{
    const bool preRelease = std::any_of(
        preReleaseSuffixes.cbegin(), preReleaseSuffixes.cend(),
        [](const QString &suffix) { return versionSuffix.startsWith(suffix); });
    // Also the answer for a stored channel that is not in the list, so a mistyped entry leads to
    // the build's own default.
    const QString defaultChannel = preRelease ? betaChannel : stableChannel;

    const QString channel = userValue(updateChannelC, defaultChannel).toString();
    // The comparison is case-sensitive, so "Beta" is refused.
    if (validUpdateChannels.contains(channel))
        return channel;
    qCWarning(lcConfigFile) << "Received invalid update channel from confog:" << channel
                            << "defaulting to:" << defaultChannel;
    return defaultChannel;
}

void ConfigFile::setUpdateChannel(const QString &channel)
{
    if (!validUpdateChannels.contains(channel)) {
        qCWarning(lcConfigFile) << "Received invalid update channel:" << channel
                                << "can only accept 'stable' or 'beta'. Ignoring.";
        // Returning before the write keeps the previous channel in the file.
        return;
    }
    setUserValue(updateChannelC, channel);
}

int ConfigFile::proxyType() const
{
    // The theme's choice wins without looking at the files, and the stored type is kept in case
    // the theme stops forcing it.
    if (Theme::instance()->forceSystemNetworkProxy())
        return QNetworkProxy::DefaultProxy;
    return getValue(proxyTypeC, QString(), int(QNetworkProxy::DefaultProxy)).toInt();
}

QString ConfigFile::proxyHostName() const
{
    return getValue(proxyHostC).toString();
}

int ConfigFile::proxyPort() const
{
    return getValue(proxyPortC, QString(), 0).toInt();
}

bool ConfigFile::proxyNeedsAuth() const
{
    return getValue(proxyNeedsAuthC, QString(), false).toBool();
}

QString ConfigFile::proxyUser() const
{
    return getValue(proxyUserC).toString();
}

// The file's copy is base64 text, so it is decoded before it goes to the keychain. A missing key
// decodes to an empty string, which makes migrateSecret read the keychain.
QString ConfigFile::proxyPassword() const
{
    const QByteArray legacyEncoded = getValue(proxyPassC).toByteArray();
    const QString legacy = QString::fromUtf8(QByteArray::fromBase64(legacyEncoded));
    // migrateSecret calls this before it returns, so capturing this and the local key name cannot
    // outlive the object.
    return migrateSecret(legacy, proxyPasswordKeychainKey, [this] {
        QSettings settings(configFile(), QSettings::IniFormat);
        settings.remove(proxyPassC);
        settings.sync();
        qCInfo(lcConfigFile) << "Migrated proxy password to keychain";
    });
}

void ConfigFile::setProxyType(int type, const QString &host, int port, bool needsAuth,
                              const QString &user, const QString &password)
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.setValue(proxyTypeC, type);

    // For other proxy types the host, port, user and password are left as stored, so switching
    // back later finds them again.
    if (type == QNetworkProxy::HttpProxy || type == QNetworkProxy::Socks5Proxy) {
        settings.setValue(proxyHostC, host);
        settings.setValue(proxyPortC, port);
        settings.setValue(proxyNeedsAuthC, needsAuth);
        settings.setValue(proxyUserC, user);

        // An empty password means none should remain, so both places are cleared. Clearing just
        // the keychain would let proxyPassword bring the old one back from the file.
        if (password.isEmpty()) {
            settings.remove(proxyPassC);
            deleteSecret(proxyPasswordKeychainKey);
        } else if (writeSecret(proxyPasswordKeychainKey, password)) {
            // An old copy must go once the keychain has the new password. Otherwise the next
            // proxyPassword call would take it for one still to be moved and overwrite the new
            // entry with it.
            settings.remove(proxyPassC);
        }
    }
    settings.sync();
}

// The value is an int mode, not a flag, and is passed on unchecked. It is 0 when neither file has
// the key.
int ConfigFile::useUploadLimit() const
{
    return getValue(useUploadLimitC, QString(), 0).toInt();
}

void ConfigFile::setUseUploadLimit(int mode)
{
    setValue(useUploadLimitC, mode);
}

int ConfigFile::useDownloadLimit() const
{
    return getValue(useDownloadLimitC, QString(), 0).toInt();
}

void ConfigFile::setUseDownloadLimit(int mode)
{
    setValue(useDownloadLimitC, mode);
}

// The limit is stored apart from its mode, so changing the mode leaves the number as it was.
int ConfigFile::uploadLimit() const
{
    return getValue(uploadLimitC, QString(), defaultUploadLimitKBytes).toInt();
}

void ConfigFile::setUploadLimit(int kbytes)
{
    setValue(uploadLimitC, kbytes);
}

int ConfigFile::downloadLimit() const
{
    return getValue(downloadLimitC, QString(), defaultDownloadLimitKBytes).toInt();
}

void ConfigFile::setDownloadLimit(int kbytes)
{
    setValue(downloadLimitC, kbytes);
}

bool ConfigFile::automaticLogDir() const
{
    return userValue(automaticLogDirC, false).toBool();
}

void ConfigFile::setAutomaticLogDir(bool enabled)
{
    setUserValue(automaticLogDirC, enabled);
}

QString ConfigFile::logDir() const
{
    // The default follows the configuration folder, so a custom folder moves the logs along with
    // it unless a log folder is stored. Wrapping the sum in QString makes it a finished string
    // before it turns into a QVariant.
    return userValue(logDirC, QString(configPath() + logsFolderC)).toString();
}

void ConfigFile::setLogDir(const QString &dir)
{
    setUserValue(logDirC, dir);
}

bool ConfigFile::logDebug() const
{
    return userValue(logDebugC, false).toBool();
}

void ConfigFile::setLogDebug(bool enabled)
{
    setUserValue(logDebugC, enabled);
}

// Counted in hours, so the default keeps one day.
int ConfigFile::logExpire() const
{
    return userValue(logExpireC, defaultLogExpireHours).toInt();
}

void ConfigFile::setLogExpire(int hours)
{
    setUserValue(logExpireC, hours);
}

bool ConfigFile::logFlush() const
{
    return userValue(logFlushC, false).toBool();
}

void ConfigFile::setLogFlush(bool enabled)
{
    setUserValue(logFlushC, enabled);
}

// Kept in the default connection's group, not at top level like the proxy settings, so there is no
// certificate per connection and no system preset.
QString ConfigFile::certificatePath() const
{
    return retrieveData(QString(), certPathC).toString();
}

void ConfigFile::setCertificatePath(const QString &path)
{
    storeData(QString(), certPathC, path);
}

// Works like proxyPassword, except that the file's copy is plain text and needs no decoding.
QString ConfigFile::certificatePasswd() const
{
    const QString legacy = retrieveData(QString(), certPasswdC).toString();
    return migrateSecret(legacy, certificatePasswordKeychainKey, [this] {
        QSettings settings(configFile(), QSettings::IniFormat);
        // Must be the group that retrieveData picks for an empty name. With another group the old
        // password would stay in the file and be moved again on each read.
        settings.beginGroup(defaultConnection());
        settings.remove(certPasswdC);
        settings.sync();
    });
}

void ConfigFile::setCertificatePasswd(const QString &password)
{
    // An empty password clears the keychain and the file, since a copy left in the file would be
    // returned by certificatePasswd and moved back into the keychain.
    if (password.isEmpty()) {
        deleteSecret(certificatePasswordKeychainKey);
        removeData(QString(), certPasswdC);
        return;
    }
    // As with the proxy password, a leftover copy in the file would replace the new entry at the
    // next read, so it is removed once the keychain holds the new one.
    if (writeSecret(certificatePasswordKeychainKey, password))
        removeData(QString(), certPasswdC);
}

} // namespace SKV
