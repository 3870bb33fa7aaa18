// SPDX-License-Identifier: GPL-2.0-or-later
// One configured account inside the tray window: its activity and search models, notification
// polling or push, desktop notifications and call dialogs, activity entries from sync progress,
// and its folder menu. The user model creates one per account state and never destroys it.
#pragma once

#include "accountstate.h"
#include "activity.h"
#include "activitylistmodel.h"
#include "clock.h"
#include "progressdispatcher.h"
#include "trayfolderinfo.h"

#include <QColor>
#include <QImage>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QVariantList>

#include <chrono>
#include <memory>

class QNetworkReply;

namespace SKV {

class AccountApp;
class DateTimeProvider;
class Folder;
class UnifiedSearchResultsListModel;

class User : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(QString server READ server CONSTANT)
    Q_PROPERTY(QColor headerColor READ headerColor NOTIFY headerColorChanged)
    Q_PROPERTY(QColor headerTextColor READ headerTextColor NOTIFY headerTextColorChanged)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY accentColorChanged)
    Q_PROPERTY(bool serverHasUserStatus READ serverHasUserStatus CONSTANT)
    Q_PROPERTY(QUrl statusIcon READ statusIcon NOTIFY statusChanged)
    Q_PROPERTY(QString statusEmoji READ statusEmoji NOTIFY statusChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusChanged)
    Q_PROPERTY(bool desktopNotificationsAllowed READ isDesktopNotificationsAllowed NOTIFY desktopNotificationsAllowedChanged)
    Q_PROPERTY(bool hasLocalFolder READ hasLocalFolder NOTIFY hasLocalFolderChanged)
    Q_PROPERTY(bool serverHasParley READ serverHasParley NOTIFY serverHasParleyChanged)
    Q_PROPERTY(QString avatar READ avatarUrl NOTIFY avatarChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY accountStateChanged)
    Q_PROPERTY(bool isSignedOut READ isSignedOut NOTIFY accountStateChanged)
    Q_PROPERTY(bool needsSignIn READ needsSignIn NOTIFY accountStateChanged)
    Q_PROPERTY(SKV::UnifiedSearchResultsListModel *unifiedSearchResultsListModel READ getUnifiedSearchResultsListModel CONSTANT)
    Q_PROPERTY(QVariantList groupVaults READ groupVaultsVariant NOTIFY groupVaultsChanged)

public:
    static constexpr std::chrono::milliseconds minimumCheckSpacing{15000};
    static constexpr std::chrono::milliseconds notifiedIdsLifetime{3600000};
    static constexpr std::chrono::milliseconds expiredActivitiesCheckInterval{60000};
    static constexpr qint64 activityDefaultExpirationTimeMsecs = 600000;
    static constexpr int bundleThreshold = 3;

    User(AccountStatePtr &account, const bool &isCurrent = false, QObject *parent = nullptr);
    ~User() override;

    AccountPtr account() const;
    AccountStatePtr accountState() const { return _account; }

    void setCurrentUser(const bool &isCurrent);
    bool isCurrentUser() const { return _isCurrentUser; }

    ActivityListModel *getActivityModel() const { return _activityModel; }
    UnifiedSearchResultsListModel *getUnifiedSearchResultsListModel() const { return _unifiedSearchResultsModel; }
    // The account's first sync folder in alias order; null without one.
    Folder *getFolder() const;
    QList<TrayFolderInfo> groupVaults() const { return _trayFolderInfos; }
    QVariantList groupVaultsVariant() const;
    QList<AccountApp *> appList() const;
    AccountApp *parleyApp() const;
    QImage avatar() const;
    QString avatarUrl() const;

    QString name() const;
    QString server(bool shortened = true) const;
    QColor headerColor() const;
    QColor headerTextColor() const;
    QColor accentColor() const;
    bool serverHasUserStatus() const;
    QUrl statusIcon() const;
    QString statusEmoji() const;
    QString statusMessage() const;
    bool isDesktopNotificationsAllowed() const;
    bool hasLocalFolder() const { return getFolder() != nullptr; }
    bool serverHasParley() const { return parleyApp() != nullptr; }
    bool isConnected() const;
    bool isSignedOut() const { return _account->isSignedOut(); }
    // Signed out, or the server refused the password: only a login helps.
    bool needsSignIn() const { return _account->needsSignIn(); }

    void openLocalFolder();
    void openFolderLocallyOrInBrowser(const QString &fullRemotePath);
    void login() const;
    void logout() const;
    void removeAccount() const;

    // "Now" for entry times and expiry; tests fix it.
    void setDateTimeProvider(std::unique_ptr<DateTimeProvider> provider);
    // The account's own origin, where notification actions may go; null for any other link.
    QUrl notificationActionUrl(const QString &link) const;
    int runningNotificationActions() const { return _runningNotificationJobs.size(); }
    bool isUnsolvableConflict(const SyncFileItemPtr &item) const;

Q_SIGNALS:
    void nameChanged();
    void hasLocalFolderChanged();
    void serverHasParleyChanged();
    void avatarChanged();
    void accountStateChanged();
    void statusChanged();
    void desktopNotificationsAllowedChanged();
    void headerColorChanged();
    void headerTextColorChanged();
    void accentColorChanged();
    void sendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message,
                          const QString &replyTo);
    // A reply to the message has been sent, refused or dropped: the field waits no more.
    void replyMessageFinished(const QString &conversationToken, const QString &replyTo);
    void groupVaultsChanged();

public Q_SLOTS:
    void slotItemCompleted(const QString &folder, const SKV::SyncFileItemPtr &item);
    void slotProgressInfo(const QString &folder, const SKV::ProgressInfo &progress);
    void slotAddError(const QString &folderAlias, const QString &message, SKV::ErrorCategory category);
    void slotAddErrorToGui(const QString &folderAlias, SKV::SyncFileItem::Status status, const QString &errorMessage,
                           const QString &subject, SKV::ErrorCategory category);
    void slotNotificationRequestFinished(int statusCode);
    void slotNotifyNetworkError(QNetworkReply *reply);
    void slotEndNotificationRequest(int replyCode);
    void slotNotifyServerFinished(const QString &reply, int replyCode);
    void slotSendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb, int row);
    void slotBuildNotificationDisplay(const SKV::ActivityList &list);
    void slotBuildIncomingCallDialogs(const SKV::ActivityList &list);
    void slotRefreshNotifications();
    void slotRefreshActivitiesInitial();
    void slotRefreshActivities();
    void slotRefresh();
    void slotRefreshUserStatus();
    void slotRefreshImmediately();
    void setNotificationRefreshInterval(std::chrono::milliseconds interval);
    void slotRebuildNavigationAppList();
    void slotSendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message,
                              const QString &replyTo);
    void forceSyncNow() const;
    void slotAccountCapabilitiesChangedRefreshGroupVaults();
    void slotFetchGroupVaults();

private Q_SLOTS:
    void slotPushNotificationsReady();
    void slotDisconnectPushNotifications();
    void slotReceivedPushNotification(SKV::Account *account);
    void slotReceivedPushActivity(SKV::Account *account);
    void slotCheckExpiredActivities();
    void slotGroupVaultsFetched(QNetworkReply *reply);
    void checkNotifiedNotifications();
    void showDesktopNotification(const QString &title, const QString &message, qint64 notificationId);
    void showDesktopNotification(const SKV::Activity &activity);
    void showDesktopNotification(const SKV::ActivityList &activityList);
    void showDesktopParleyNotification(const SKV::Activity &activity);

private:
    void connectPushNotifications();
    bool checkPushNotificationsAreReady();
    void parseNewGroupVaultPath(const QString &mountPoint);
    void prePendGroupVaultsWithLocalFolder();
    bool isActivityOfCurrentAccount(const Folder *folder) const;
    // The folder of that alias when it belongs to this user's account.
    Folder *ownFolder(const QString &folderAlias) const;
    void processCompletedSyncItem(const Folder *folder, const SyncFileItemPtr &item);
    // A conflict reported again replaces the entry it had.
    void forgetConflict(const QString &folderAlias, const QString &file);
    bool canShowNotification(qint64 notificationId);
    bool notificationAlreadyShown(qint64 notificationId);
    void removeNotificationsNotListed(const ActivityList &list);
    // Lists a server notification once: an equal row is replaced.
    void listNotification(const Activity &activity);
    // Once per action job: at its first report, or when it goes without one.
    void endNotificationRequest(QObject *job);
    QDateTime currentDateTime() const;
    Activity errorEntry(const Folder *folder, const QString &folderAlias) const;

    AccountStatePtr _account;
    bool _isCurrentUser = false;
    ActivityListModel *_activityModel = nullptr;
    UnifiedSearchResultsListModel *_unifiedSearchResultsModel = nullptr;
    Timer *_expiredActivitiesCheckTimer = nullptr;
    Timer *_notificationCheckTimer = nullptr;
    Stopwatch _lastCheck; // since activities and notifications were last fetched
    QSet<qint64> _notifiedNotifications;
    Stopwatch _timeSinceLastNotification; // since a single desktop notification was last shown
    QMimeDatabase _mimeDb;
    QSet<QObject *> _runningNotificationJobs; // started and not yet ended
    QList<TrayFolderInfo> _trayFolderInfos;
    std::unique_ptr<DateTimeProvider> _dateTimeProvider;
};

} // namespace SKV
