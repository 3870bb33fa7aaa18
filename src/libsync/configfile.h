// SPDX-License-Identifier: GPL-2.0-or-later
// The one way to the configuration: the user's INI file, the administrator's system-wide
// defaults, exclusion-list locations, window geometry and backups. Holds no data of its own;
// callers create one on the stack wherever they need it, and every object works on the same file.
#pragma once

#include <QLoggingCategory>
#include <QPair>
#include <QString>
#include <QVariant>

#include <chrono>
#include <memory>

class ExcludedFiles;
class QHeaderView;
class QObject;
class QSettings;
class QWidget;

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcConfigFile)

class ConfigFile
{
public:
    enum Scope {
        UserScope = 0,
        SystemScope = 1,
    };

    ConfigFile();

    // Location.
    static bool setConfDir(const QString &path);
    QString configPath() const;
    QString configFile() const;
    bool exists() const;
    QString defaultConnection() const;

    // The administrator's folder ("/etc/" and the application name). Tests point it elsewhere,
    // and then the system exclusion list is looked up there only; an empty path restores the default.
    static void setSystemConfigDir(const QString &path);
    static QString systemConfigDir();

    // Values: the user's file over the system-wide file over the given default.
    QVariant getValue(const QString &key, const QString &group = QString(),
                      const QVariant &defaultValue = QVariant()) const;
    void setValue(const QString &key, const QVariant &value);
    QVariant getPolicySetting(const QString &key, const QVariant &defaultValue = QVariant()) const;

    // Keys of a group of the user's file; an empty group means the connection group.
    void storeData(const QString &group, const QString &key, const QVariant &value);
    QVariant retrieveData(const QString &group, const QString &key) const;
    void removeData(const QString &group, const QString &key);
    bool dataExists(const QString &group, const QString &key) const;

    // A settings object on the configuration file, already inside the group. The file is the
    // one configured at the first call; it does not follow a later setConfDir.
    static std::unique_ptr<QSettings> settingsWithGroup(const QString &group,
                                                        QObject *parent = nullptr);

    // Window geometry, under the widget's object name.
    void saveGeometry(QWidget *widget);
    void restoreGeometry(QWidget *widget);
    void saveGeometryHeader(QHeaderView *header);
    void restoreGeometryHeader(QHeaderView *header);

    // Exclusion lists.
    QString excludeFile(Scope scope) const;
    static QString excludeFileFromSystem();
    // The system list of an install whose administrator's folder is systemDir and whose programs
    // lie in programDir: the administrator's list, else the one beside the programs, else the one
    // in "etc/<app>" two folders above programDir; when none exists, the administrator's path.
    static QString findSystemExcludeFile(const QString &systemDir, const QString &programDir);
    // Gives a folder's exclusion rules their one list file: the user's list, created from the
    // system list when missing, or the system list when that copy fails.
    static void setupDefaultExcludeFilePaths(ExcludedFiles &excludedFiles);

    // Copies a file of the configuration folder to a backup named by date and version.
    QString backup(const QString &fileName) const;

    static QString discoveredLegacyConfigPath();
    static void setDiscoveredLegacyConfigPath(const QString &path);

    // General and user-interface keys.
    bool optionalServerNotifications() const;
    void setOptionalServerNotifications(bool show);
    bool showCallNotifications() const;
    void setShowCallNotifications(bool show);
    bool showInExplorerNavigationPane() const;
    void setShowInExplorerNavigationPane(bool show);
    bool monoIcons() const;
    void setMonoIcons(bool mono);
    bool showMainDialogAsNormalWindow() const;
    bool showExperimentalOptions() const;
    bool crashReporter() const;
    void setCrashReporter(bool enabled);
    bool promptDeleteFiles() const;
    void setPromptDeleteFiles(bool prompt);
    bool moveToTrash() const;
    void setMoveToTrash(bool enabled);
    bool confirmExternalStorage() const;
    void setConfirmExternalStorage(bool confirm);
    // (enabled, megabytes)
    QPair<bool, qint64> newBigFolderSizeLimit() const;
    void setNewBigFolderSizeLimit(bool enabled, qint64 megabytes);
    bool useNewBigFolderSizeLimit() const;
    QString overrideServerUrl() const;
    void setOverrideServerUrl(const QString &url);
    QString overrideLocalDir() const;
    void setOverrideLocalDir(const QString &path);
    bool isVfsEnabled() const;
    void setVfsEnabled(bool enabled);

    // The configuration folder becomes 0700 (created when missing) and the file 0600, so that
    // rewrites, which keep a file's mode, stay private too.
    void restrictToOwner() const;
    QString clientVersionString() const;
    void setClientVersionString(const QString &version);
    bool showConfigBackupWarning() const;

    // Network and transfer keys.
    int timeout() const;
    qint64 chunkSize() const;
    qint64 minChunkSize() const;
    qint64 maxChunkSize() const;
    std::chrono::milliseconds targetChunkUploadDuration() const;

    // Intervals of a connection; an empty name means the application's own connection.
    std::chrono::milliseconds remotePollInterval(const QString &connection = QString()) const;
    void setRemotePollInterval(std::chrono::milliseconds interval,
                               const QString &connection = QString());
    std::chrono::milliseconds forceSyncInterval(const QString &connection = QString()) const;
    std::chrono::milliseconds fullLocalDiscoveryInterval() const;
    std::chrono::milliseconds notificationRefreshInterval(const QString &connection = QString()) const;
    std::chrono::milliseconds updateCheckInterval(const QString &connection = QString()) const;

    // Update keys.
    bool skipUpdateCheck(const QString &connection = QString()) const;
    void setSkipUpdateCheck(bool skip, const QString &connection = QString());
    bool autoUpdateCheck(const QString &connection = QString()) const;
    void setAutoUpdateCheck(bool autoCheck, const QString &connection = QString());
    int updateSegment() const;
    QString updateChannel() const;
    void setUpdateChannel(const QString &channel);

    // Proxy keys; the password lives in the keychain.
    int proxyType() const;
    QString proxyHostName() const;
    int proxyPort() const;
    bool proxyNeedsAuth() const;
    QString proxyUser() const;
    QString proxyPassword() const;
    void setProxyType(int type, const QString &host = QString(), int port = 0,
                      bool needsAuth = false, const QString &user = QString(),
                      const QString &password = QString());

    // Bandwidth keys.
    int useUploadLimit() const;
    void setUseUploadLimit(int mode);
    int useDownloadLimit() const;
    void setUseDownloadLimit(int mode);
    int uploadLimit() const;
    void setUploadLimit(int kbytes);
    int downloadLimit() const;
    void setDownloadLimit(int kbytes);

    // Log keys.
    bool automaticLogDir() const;
    void setAutomaticLogDir(bool enabled);
    QString logDir() const;
    void setLogDir(const QString &dir);
    bool logDebug() const;
    void setLogDebug(bool enabled);
    int logExpire() const;
    void setLogExpire(int hours);
    bool logFlush() const;
    void setLogFlush(bool enabled);

    // Client certificate; its password lives in the keychain.
    QString certificatePath() const;
    void setCertificatePath(const QString &path);
    QString certificatePasswd() const;
    void setCertificatePasswd(const QString &password);

private:
    QVariant userValue(const QString &key, const QVariant &defaultValue) const;
    void setUserValue(const QString &key, const QVariant &value);
    QString connectionGroup(const QString &connection) const;
    std::chrono::milliseconds connectionInterval(const QString &connection, const QString &key,
                                                 std::chrono::milliseconds defaultValue) const;
    qint64 positiveChunkValue(const QString &key, qint64 defaultValue) const;

    static QString _confDir;
    static QString _discoveredLegacyConfigPath;
};

} // namespace SKV
