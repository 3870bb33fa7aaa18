// SPDX-License-Identifier: GPL-2.0-or-later
#include "user.h"

#include "accountapp.h"
#include "accountmanager.h"
#include "avatarjob.h"
#include "configfile.h"
#include "datetimeprovider.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "pushnotifications.h"
#include "servernotificationhandler.h"
#include "simplenetworkjob.h"
#include "systray.h"
#include "unifiedsearchresultslistmodel.h"
#include "userappsmodel.h"
#include "userstatusconnector.h"
#include "utility.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QUrlQuery>

#include <algorithm>

namespace SKV {

namespace {
const char groupVaultsPath[] = "/index.php/apps/groupvaults/folders";
const char parleyAppId[] = "confab";
} // namespace

// The initialiser list follows the declaration order in the class, so _account is set before both
// models take a pointer to it. Models and timers get this object as parent, and Qt deletes them
// with it. The body only wires signals: sync progress and timers lead to slots, account changes
// are forwarded as this object's own signals so that bound properties are read again. No timer is
// started here.
User::User(AccountStatePtr &account, const bool &isCurrent, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _isCurrentUser(isCurrent)
    , _activityModel(new ActivityListModel(_account.data(), this))
    , _unifiedSearchResultsModel(new UnifiedSearchResultsListModel(_account.data(), this))
    , _expiredActivitiesCheckTimer(Clock::instance()->createTimer(this))
    , _notificationCheckTimer(Clock::instance()->createTimer(this))
    , _dateTimeProvider(std::make_unique<DateTimeProvider>())
{
    ProgressDispatcher *progress = ProgressDispatcher::instance();
    connect(progress, &ProgressDispatcher::progressInfo, this, &User::slotProgressInfo);
    connect(progress, &ProgressDispatcher::itemCompleted, this, &User::slotItemCompleted);
    connect(progress, &ProgressDispatcher::syncError, this, &User::slotAddError);
    connect(progress, &ProgressDispatcher::addErrorToGui, this, &User::slotAddErrorToGui);

    connect(_notificationCheckTimer, &Timer::timeout, this, &User::slotRefresh);
    connect(_expiredActivitiesCheckTimer, &Timer::timeout, this, &User::slotCheckExpiredActivities);

    // stateChanged also fires when the connection is lost, hence the test. Being connected before
    // the forwarding below, this lambda runs first, so the refresh is already under way when
    // accountStateChanged reaches its listeners.
    connect(_account.data(), &AccountState::stateChanged, this, [this] {
        if (isConnected())
            slotRefreshImmediately();
    });
    connect(_account.data(), &AccountState::stateChanged, this, &User::accountStateChanged);
    connect(_account.data(), &AccountState::hasFetchedNavigationApps, this, &User::slotRebuildNavigationAppList);
    connect(account->account().data(), &Account::accountChangedDisplayName, this, &User::nameChanged);
    // hasLocalFolder is computed from the folder list on each read and stores nothing, so its
    // change signal has to come from the folder manager. The connection is made only if that
    // manager exists at construction time.
    if (FolderMan *folders = FolderMan::instance())
        connect(folders, &FolderMan::folderListChanged, this, &User::hasLocalFolderChanged);
    connect(account->account().data(), &Account::accountChangedAvatar, this, &User::avatarChanged);
    connect(account->account().data(), &Account::userStatusChanged, this, &User::statusChanged);
    connect(_account.data(), &AccountState::desktopNotificationsAllowedChanged, this,
            &User::desktopNotificationsAllowedChanged);
    // The three colours are read through the account at each call; a capabilities change is what
    // tells bound views to read them again.
    connect(account->account().data(), &Account::capabilitiesChanged, this, &User::headerColorChanged);
    connect(account->account().data(), &Account::capabilitiesChanged, this, &User::headerTextColorChanged);
    connect(account->account().data(), &Account::capabilitiesChanged, this, &User::accentColorChanged);
    connect(account->account().data(), &Account::capabilitiesChanged, this,
            &User::slotAccountCapabilitiesChangedRefreshGroupVaults);

    connect(_activityModel, &ActivityListModel::sendNotificationRequest, this, &User::slotSendNotificationRequest);
    connect(this, &User::sendReplyMessage, this, &User::slotSendReplyMessage);
}

// Defined here, where datetimeprovider.h is included: the header only forward-declares
// DateTimeProvider, and unique_ptr needs the complete type to delete it.
User::~User() = default;

// Dereferences _account without a test, so a method that allows for a null state, such as
// slotRefreshUserStatus, has to check before calling this.
AccountPtr User::account() const
{
    return _account->account();
}

// Only stores the flag; no signal is emitted, so whoever shows the current user must announce the
// change.
void User::setCurrentUser(const bool &isCurrent)
{
    _isCurrentUser = isCurrent;
}

// The previous provider is destroyed at once. The new one must not be null, because
// currentDateTime uses it unchecked.
void User::setDateTimeProvider(std::unique_ptr<DateTimeProvider> provider)
{
    _dateTimeProvider = std::move(provider);
}

QDateTime User::currentDateTime() const
{
    return _dateTimeProvider->currentDateTime();
}

// Polling or push

void User::setNotificationRefreshInterval(std::chrono::milliseconds interval)
{
    // The check does more than answer: when push is ready it has already connected the push
    // signals, and otherwise it has subscribed to the moment push becomes ready. Polling is
    // therefore only the fallback.
    if (checkPushNotificationsAreReady())
        return;
    qCDebug(lcActivity) << "Starting Notification refresh timer with "
                        << std::chrono::duration_cast<std::chrono::seconds>(interval).count() << " sec interval";
    _notificationCheckTimer->start(interval);
}

// Push replaces polling only when the server offers both activities and notifications and the push
// object exists and is ready. With just one of the two types the answer is false and polling goes
// on, since the other kind would never be announced.
bool User::checkPushNotificationsAreReady()
{
    const AccountPtr acc = account();
    const PushNotificationTypes types = acc->capabilities().availablePushNotifications();
    PushNotifications *push = acc->pushNotifications();
    if (types.testFlag(PushNotificationType::Activities) && types.testFlag(PushNotificationType::Notifications)
        && push && push->isReady()) {
        connectPushNotifications();
        return true;
    }
    // slotRefresh comes through here on every poll. Without UniqueConnection each pass would add
    // another connection, and slotPushNotificationsReady would run once for each of them.
    connect(acc.data(), &Account::pushNotificationsReady, this, &User::slotPushNotificationsReady,
            Qt::UniqueConnection);
    return false;
}

// Can be reached repeatedly, from the readiness check and from slotPushNotificationsReady, so
// every connection is unique; a duplicate would make one push message trigger several fetches.
void User::connectPushNotifications()
{
    const AccountPtr acc = account();
    connect(acc.data(), &Account::pushNotificationsDisabled, this, &User::slotDisconnectPushNotifications,
            Qt::UniqueConnection);
    if (PushNotifications *push = acc->pushNotifications()) {
        connect(push, &PushNotifications::notificationsChanged, this, &User::slotReceivedPushNotification,
                Qt::UniqueConnection);
        connect(push, &PushNotifications::activitiesChanged, this, &User::slotReceivedPushActivity,
                Qt::UniqueConnection);
    }
}

void User::slotPushNotificationsReady()
{
    qCInfo(lcActivity) << "Push notifications are ready";
    // From here on push messages trigger the fetches, so the poll timer is stopped.
    // slotDisconnectPushNotifications brings it back through setNotificationRefreshInterval.
    if (_notificationCheckTimer->isActive())
        _notificationCheckTimer->stop();
    connectPushNotifications();
}

// Undoes connectPushNotifications, then falls back to polling at the configured interval. The
// disconnects come first because setNotificationRefreshInterval checks push again and may connect
// the same signals anew; in the other order those fresh connections would be removed.
void User::slotDisconnectPushNotifications()
{
    const AccountPtr acc = account();
    disconnect(acc.data(), &Account::pushNotificationsDisabled, this, &User::slotDisconnectPushNotifications);
    if (PushNotifications *push = acc->pushNotifications()) {
        disconnect(push, &PushNotifications::notificationsChanged, this, &User::slotReceivedPushNotification);
        disconnect(push, &PushNotifications::activitiesChanged, this, &User::slotReceivedPushActivity);
    }
    setNotificationRefreshInterval(ConfigFile().notificationRefreshInterval());
}

void User::slotReceivedPushNotification(Account *account)
{
    // The account is matched by id, not by pointer, and a null sender is ignored.
    if (account && account->id() == this->account()->id())
        slotRefreshNotifications();
}

void User::slotReceivedPushActivity(Account *account)
{
    if (account && account->id() == this->account()->id())
        slotRefreshActivities();
}

// Refreshing

void User::slotRefresh()
{
    // The status is fetched ahead of the spacing test below, so it is refreshed on every call,
    // even when activities and notifications are skipped.
    slotRefreshUserStatus();
    if (checkPushNotificationsAreReady()) {
        slotRefreshActivitiesInitial();
        // Clearing the stopwatch lets the first poll after push is lost run at once, without being
        // held back by a check made before push took over.
        _lastCheck.invalidate();
        return;
    }
    // With a spacing of 15000 ms, a call 9 s after the last check returns here, while one at
    // exactly 15 s goes on. An invalid stopwatch never blocks.
    if (_lastCheck.isValid() && _lastCheck.elapsed() < minimumCheckSpacing) {
        qCDebug(lcActivity) << "Do not check as last check is only secs ago: "
                            << std::chrono::duration_cast<std::chrono::seconds>(_lastCheck.elapsed()).count();
        return;
    }
    if (_account && _account->isConnected()) {
        slotRefreshActivitiesInitial();
        slotRefreshNotifications();
        // Started only after a fetch was really requested, so polls made while disconnected do not
        // delay the first one after reconnecting.
        _lastCheck.start();
    }
}

void User::slotRefreshImmediately()
{
    // Activities are fetched only while the tray window is open; notifications are requested
    // either way, because they can lead to desktop notifications and call dialogs without it.
    if (_account && _account->isConnected() && Systray::instance()->isOpen())
        slotRefreshActivities();
    slotRefreshNotifications();
}

void User::slotRefreshActivitiesInitial()
{
    if (_account->isConnected() && Systray::instance()->isOpen())
        _activityModel->slotRefreshActivityInitial();
}

void User::slotRefreshActivities()
{
    if (_account->isConnected() && Systray::instance()->isOpen())
        _activityModel->slotRefreshActivity();
}

void User::slotRefreshUserStatus()
{
    if (!_account || !_account->isConnected())
        return;
    if (const auto connector = account()->userStatusConnector())
        connector->fetchUserStatus();
}

void User::slotRefreshNotifications()
{
    // While a notification action is still running no new list is fetched. This call is dropped,
    // not queued, so a later poll, push message or state change has to ask again.
    if (!_runningNotificationJobs.isEmpty()) {
        qCWarning(lcActivity) << "Notification request counter not zero.";
        return;
    }
    auto *handler = new ServerNotificationHandler(_account.data());
    // Both results are connected before the fetch starts, so neither can be emitted unheard. One
    // fetch feeds the notification list and the call dialogs.
    connect(handler, &ServerNotificationHandler::newNotificationList, this, &User::slotBuildNotificationDisplay);
    connect(handler, &ServerNotificationHandler::newIncomingCallsList, this, &User::slotBuildIncomingCallDialogs);
    handler->slotFetchNotifications();
}

void User::slotRebuildNavigationAppList()
{
    // serverHasParley is looked up in the account's app list on each read, so a newly fetched list
    // can change it without any member changing here.
    Q_EMIT serverHasParleyChanged();
    UserAppsModel::instance()->buildAppList();
}

// Folder list

QVariantList User::groupVaultsVariant() const
{
    // Wraps each entry in a QVariant so that QML can use the list as a property; the entries are
    // copies.
    QVariantList list;
    for (const TrayFolderInfo &info : _trayFolderInfos)
        list.append(QVariant::fromValue(info));
    return list;
}

void User::slotAccountCapabilitiesChangedRefreshGroupVaults()
{
    if (account()->capabilities().groupVaultsAvailable()) {
        slotFetchGroupVaults();
        return;
    }
    // Without the capability the whole list goes, including the local folder entry at its head.
    // The signal is sent only if there was something to remove.
    if (!_trayFolderInfos.isEmpty()) {
        _trayFolderInfos.clear();
        Q_EMIT groupVaultsChanged();
    }
}

void User::slotFetchGroupVaults()
{
    QUrlQuery query;
    // slotGroupVaultsFetched parses the body as JSON, so that format has to be requested
    // explicitly.
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    query.addQueryItem(QStringLiteral("applicable"), QStringLiteral("1"));
    QUrl url = Utility::concatUrlPath(account()->url(), QLatin1String(groupVaultsPath));
    url.setQuery(query);
    QNetworkRequest request;
    request.setRawHeader("OCS-APIREQUEST", "true");
    SimpleNetworkJob *job = account()->sendRequest("GET", url, request);
    connect(job, &SimpleNetworkJob::finishedSignal, this, &User::slotGroupVaultsFetched);
}

void User::slotGroupVaultsFetched(QNetworkReply *reply)
{
    // Without a reply the earlier list stays as it is. The other failures below empty it.
    if (!reply) {
        qCWarning(lcActivity) << "Group vaults fetch error";
        return;
    }
    // The old entries are kept for comparison, so that groupVaultsChanged is emitted only on a
    // real difference and an unchanged answer does not make the menu rebuild.
    const QList<TrayFolderInfo> previous = _trayFolderInfos;
    _trayFolderInfos.clear();
    const QByteArray body = reply->readAll();
    // On the error paths the list is already empty, so this is true exactly when there were
    // entries before.
    const auto sizeChanged = [this, &previous] { return previous.size() != _trayFolderInfos.size(); };

    if (reply->error() != QNetworkReply::NoError) {
        if (sizeChanged())
            Q_EMIT groupVaultsChanged();
        qCWarning(lcActivity) << "Group vaults fetch error"
                              << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() << body;
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCWarning(lcActivity) << "Group vaults JSON parse error" << parseError.error << parseError.errorString();
        if (sizeChanged())
            Q_EMIT groupVaultsChanged();
        return;
    }
    // A missing key or a value of another type, such as an array under data, turns into an empty
    // object. The answer then counts as one without vaults, not as an error.
    const QJsonObject folders =
        json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    for (const QJsonValue &folder : folders)
        parseNewGroupVaultPath(folder.toObject().value(QStringLiteral("mount_point")).toString());
    // Sorting makes the order independent of the answer, which the index-by-index comparison below
    // relies on. It must come before the local folder is prepended, or that entry would be sorted
    // in among the vaults.
    std::sort(_trayFolderInfos.begin(), _trayFolderInfos.end(),
              [](const TrayFolderInfo &a, const TrayFolderInfo &b) { return a.fullPath < b.fullPath; });
    // The local folder is listed only beside vaults; with none, the list stays empty.
    if (!_trayFolderInfos.isEmpty() && hasLocalFolder())
        prePendGroupVaultsWithLocalFolder();

    // If the sizes differ the loop never starts, so at(i) is in range for both lists. A vault's
    // name and parent are derived from its full path, so comparing type and path is enough.
    bool changed = sizeChanged();
    for (int i = 0; !changed && i < previous.size(); ++i) {
        changed = previous.at(i).folderType != _trayFolderInfos.at(i).folderType
            || previous.at(i).fullPath != _trayFolderInfos.at(i).fullPath;
    }
    if (changed)
        Q_EMIT groupVaultsChanged();
}

// Splits a mount point into name and parent: "/Team/Plans/Q3" gives the name "Q3", the parent
// "Team/Plans" and the unchanged full path. "/Q3" gets an empty parent. An empty string or "/" has
// no name and adds nothing.
void User::parseNewGroupVaultPath(const QString &mountPoint)
{
    if (mountPoint.isEmpty())
        return;
    QStringList parts = mountPoint.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return;
    const QString name = parts.takeLast();
    _trayFolderInfos.append(
        TrayFolderInfo(name, parts.join(QLatin1Char('/')), mountPoint, TrayFolderInfo::GroupVault));
}

void User::prePendGroupVaultsWithLocalFolder()
{
    // Keeps the local entry single if the method is called again on a list that already starts
    // with one.
    if (!_trayFolderInfos.isEmpty() && _trayFolderInfos.first().folderType == TrayFolderInfo::LocalFolder)
        return;
    const Folder *folder = getFolder();
    if (!folder)
        return;
    QStringList parts = folder->path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts.isEmpty())
        parts.removeLast();
    // Empty parts are skipped, so a trailing slash does not matter: "/home/me/Sync/" gives
    // "home/me". A folder directly below the root leaves no parts and shows "/" instead.
    const QString parentPath = parts.isEmpty() ? QStringLiteral("/") : parts.join(QLatin1Char('/'));
    _trayFolderInfos.prepend(
        TrayFolderInfo(folder->shortGuiLocalPath(), parentPath, folder->path(), TrayFolderInfo::LocalFolder));
}

// Opening folders

Folder *User::getFolder() const
{
    FolderMan *folders = FolderMan::instance();
    if (!folders)
        return nullptr;
    for (Folder *folder : folders->map()) {
        // Folders of all accounts share this map, so the owner is matched by its account state
        // pointer. The first match wins: opening, forced sync and the menu entry all act on that
        // one folder, even if the account has more.
        if (folder->accountState() == _account.data())
            return folder;
    }
    return nullptr;
}

void User::openLocalFolder()
{
    if (const Folder *folder = getFolder())
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder->path()));
}

void User::openFolderLocallyOrInBrowser(const QString &fullRemotePath)
{
    // Without a sync folder nothing is opened, not even the browser.
    Folder *folder = getFolder();
    if (!folder)
        return;
    QString relativePath = fullRemotePath;
    // The sync journal stores paths relative to the synced remote folder. With the remote path
    // "/Docs", the prefix "/Docs/" has 6 characters, so "/Docs/a/b" becomes "a/b". For the root
    // only the leading slash is removed, in the next step.
    if (folder->remotePath() != QLatin1String("/"))
        relativePath = fullRemotePath.mid(folder->remotePathTrailingSlash().size());
    if (relativePath.startsWith(QLatin1Char('/')))
        relativePath.remove(0, 1);

    SyncJournalFileRecord record;
    // A valid journal record means the item is known to the local sync, so the file manager is
    // used; otherwise control goes on to the browser.
    if (folder->journalDb()->getFileRecord(relativePath, &record) && record.isValid()) {
        qCInfo(lcActivity) << "Opening locally a folder" << relativePath;
        // The two parts are joined without a separator, so the folder's path has to end with a
        // slash.
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder->path() + record.path()));
        return;
    }
    QUrlQuery query;
    // The web page gets the full remote path, not the shortened one, which has meaning only inside
    // the sync folder.
    query.addQueryItem(QStringLiteral("dir"), fullRemotePath);
    QUrl url = Utility::concatUrlPath(account()->url(), QStringLiteral("/index.php/apps/files/"), query);
    // Both http and https pass this test unchanged; any other or empty scheme is replaced, so that
    // the address opens as a web page.
    if (!url.scheme().startsWith(QLatin1String("http")))
        url.setScheme(QStringLiteral("https"));
    qCInfo(lcActivity) << "Opening in browser a folder" << fullRemotePath;
    Utility::openBrowser(url);
}

// Account actions

void User::login() const
{
    // Earlier certificate rejections are cleared before signing in, so they do not carry over into
    // the new attempt.
    account()->resetRejectedCertificates();
    _account->signIn();
}

void User::logout() const
{
    _account->signOutByUi();
}

void User::removeAccount() const
{
    AccountManager::instance()->deleteAccount(_account.data());
    // Saving has to follow the deletion, so that the account is gone from what is written.
    AccountManager::instance()->save(true);
}

void User::forceSyncNow() const
{
    if (Folder *folder = getFolder())
        FolderMan::instance()->forceSyncForFolder(folder);
}

// Presentation

QString User::name() const
{
    return account()->prettyName();
}

QString User::server(bool shortened) const
{
    QString url = account()->url().toString();
    // Only the scheme is dropped for display; a port or path stays. The server property uses the
    // default argument and so shows this short form.
    if (shortened) {
        url.remove(QLatin1String("https://"));
        url.remove(QLatin1String("http://"));
    }
    return url;
}

QColor User::headerColor() const
{
    return account()->headerColor();
}

QColor User::headerTextColor() const
{
    return account()->headerTextColor();
}

QColor User::accentColor() const
{
    return account()->accentColor();
}

bool User::serverHasUserStatus() const
{
    return account()->capabilities().userStatus();
}

QUrl User::statusIcon() const
{
    // The account may have no status connector; icon, emoji and message are then empty.
    const auto connector = account()->userStatusConnector();
    return connector ? connector->userStatus().stateIcon() : QUrl();
}

QString User::statusEmoji() const
{
    const auto connector = account()->userStatusConnector();
    return connector ? connector->userStatus().icon() : QString();
}

QString User::statusMessage() const
{
    const auto connector = account()->userStatusConnector();
    return connector ? connector->userStatus().message() : QString();
}

bool User::isDesktopNotificationsAllowed() const
{
    return _account->isDesktopNotificationsAllowed();
}

bool User::isConnected() const
{
    // A refused password leaves the last check's answer standing; the account still needs a login.
    return !needsSignIn() && _account->connectionStatus() == ConnectionValidator::Connected;
}

QImage User::avatar() const
{
    return AvatarJob::makeCircularAvatar(account()->avatar());
}

QString User::avatarUrl() const
{
    // Without a picture the result is empty, which lets the view tell that there is none.
    // Otherwise the address names the "avatars" image provider and the account id to look up
    // there.
    if (avatar().isNull())
        return {};
    return QStringLiteral("image://avatars/") + account()->id();
}

QList<AccountApp *> User::appList() const
{
    return _account->appList();
}

AccountApp *User::parleyApp() const
{
    // Null when the server's app list has no such app, which is exactly what serverHasParley
    // tests.
    return _account->findApp(QLatin1String(parleyAppId));
}

} // namespace SKV
