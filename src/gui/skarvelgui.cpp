// SPDX-License-Identifier: GPL-2.0-or-later
#include "skarvelgui.h"

#include "account.h"
#include "activity.h"
#include "activitylistmodel.h"
#include "accountmanager.h"
#include "callstatechecker.h"
#include "clock.h"
#include "emojimodel.h"
#include "desktopsession.h"
#include "fileactivitylistmodel.h"
#include "filedetails.h"
#include "folderman.h"
#include "guiutility.h"
#include "logbrowser.h"
#include "logger.h"
#include "progressdispatcher.h"
#include "settingsdialog.h"
#include "sharingqmltypes.h"
#include "sortedactivitylistmodel.h"
#include "syncconflictsmodel.h"
#include "syncstatussummary.h"
#include "theme.h"
#include "trayfolderinfo.h"
#include "unifiedsearchresultslistmodel.h"
#include "user.h"
#include "userappsmodel.h"
#include "usermodel.h"
#include "userprompt.h"
#include "userstatusselectormodel.h"
#include "skarvelsetupwizard.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QWidget>
#include <qqml.h>

#include <chrono>

// Resources of a static library are linked only when referenced.
static void initTrayResources()
{
    // Stays outside the namespace because Q_INIT_RESOURCE expands to a declaration of a global
    // function and fails to link from inside one.
    Q_INIT_RESOURCE(tray);
}

namespace SKV {

// The QtInfoMsg threshold keeps debug output of this category off by default, so the notification
// texts that slotShowTrayMessage logs appear only when a logging rule turns them on.
Q_LOGGING_CATEGORY(lcTrayController, "corvane.gui.tray.controller", QtInfoMsg)
Q_DECLARE_LOGGING_CATEGORY(lcApplication)

namespace {
constexpr std::chrono::milliseconds recomputeAfterDone{2000};
// The import name that the QML files must use. It is also passed on to registerSharingQmlTypes, so
// the sharing types land in the same module.
const char qmlModule[] = "example.vantora.desktopclient";
} // namespace

// Must run before any QML that imports the module is loaded, because the import is resolved
// against what is registered by then. Uncreatable types can be named in QML, for their enums and
// properties, but not instantiated; the last string is the error shown on an attempt.
void registerTrayQmlTypes()
{
    initTrayResources();
    qmlRegisterUncreatableType<QAbstractItemModel>(qmlModule, 1, 0, "QAbstractItemModel",
                                                   QStringLiteral("QAbstractItemModel"));
    qmlRegisterUncreatableType<Activity>(qmlModule, 1, 0, "Activity", QStringLiteral("Activity"));
    qmlRegisterUncreatableType<ParleyNotificationData>(qmlModule, 1, 0, "ParleyNotificationData",
                                                       QStringLiteral("ParleyNotificationData"));
    qRegisterMetaType<ActivityList>("ActivityList");
    qmlRegisterType<ActivityListModel>(qmlModule, 1, 0, "ActivityListModel");
    qmlRegisterType<SortedActivityListModel>(qmlModule, 1, 0, "SortedActivityListModel");
    qmlRegisterType<FileActivityListModel>(qmlModule, 1, 0, "FileActivityListModel");
    qmlRegisterType<SyncStatusSummary>(qmlModule, 1, 0, "SyncStatusSummary");
    qmlRegisterUncreatableType<UnifiedSearchResultsListModel>(qmlModule, 1, 0, "UnifiedSearchResultsListModel",
                                                              QStringLiteral("UnifiedSearchResultsListModel"));
    qRegisterMetaType<UnifiedSearchResultsListModel *>("UnifiedSearchResultsListModel*");
    qmlRegisterUncreatableType<User>(qmlModule, 1, 0, "User", QStringLiteral("User"));
    qRegisterMetaType<TrayFolderInfo>("TrayFolderInfo");
    // The engine gets a pointer to an existing object and does not create one, so each of these
    // instances has to outlive every use from QML.
    qmlRegisterSingletonInstance(qmlModule, 1, 0, "UserModel", UserModel::instance());
    qmlRegisterSingletonInstance(qmlModule, 1, 0, "UserAppsModel", UserAppsModel::instance());
    qmlRegisterSingletonInstance(qmlModule, 1, 0, "Theme", Theme::instance());
    qmlRegisterSingletonInstance(qmlModule, 1, 0, "Systray", Systray::instance());
    qmlRegisterType<FileDetails>(qmlModule, 1, 0, "FileDetails");
    qmlRegisterType<EmojiModel>(qmlModule, 1, 0, "EmojiModel");
    qmlRegisterType<UserStatusSelectorModel>(qmlModule, 1, 0, "UserStatusSelectorModel");
    qmlRegisterType<CallStateChecker>(qmlModule, 1, 0, "CallStateChecker");
    qmlRegisterType<SyncConflictsModel>(qmlModule, 1, 0, "SyncConflictsModel");
    qmlRegisterUncreatableType<UserStatus>(qmlModule, 1, 0, "UserStatus", QStringLiteral("Access to Status enum"));
    // Lets an Emoji inside a QVariant be written to and read from a QDataStream, which QSettings
    // uses to store custom types.
    qRegisterMetaTypeStreamOperators<Emoji>();
    qRegisterMetaType<UserStatus>("UserStatus");
    // Lets QML iterate the predefined statuses.
    qRegisterMetaType<QVector<UserStatus>>();
    registerSharingQmlTypes(qmlModule);
}

// Wires the tray icon, the sync engine and the log channels to the slots below. The tray window
// itself comes later, through createTray, when the QML types registered at the end are in place.
// The offline icon stands until the first slotComputeOverallSyncStatus.
skarvelGui::skarvelGui(QObject *parent)
    : QObject(parent)
    , _tray(Systray::instance())
{
    // A child of this object, so the engine is destroyed with it.
    _engine = new QQmlApplicationEngine(this);
    _tray->setTrayEngine(_engine);
    _tray->setIcon(Theme::instance()->folderOfflineIcon(true));
    // The offscreen platform has no tray host to talk to.
    if (!DesktopSession::isHeadless())
        _tray->show();

    connect(_tray.data(), &QSystemTrayIcon::activated, this, &skarvelGui::slotTrayClicked);
    connect(_tray.data(), &Systray::openHelp, this, &skarvelGui::slotHelp);
    connect(_tray.data(), &Systray::openAccountWizard, this, &skarvelGui::slotNewAccountWizard);
    connect(_tray.data(), &Systray::openSettings, this, &skarvelGui::slotShowSettings);
    connect(_tray.data(), &Systray::shutdown, this, &skarvelGui::slotShutdown);
    connect(ProgressDispatcher::instance(), &ProgressDispatcher::progressInfo, this,
            &skarvelGui::slotUpdateProgress);
    // The connections are made only here, so FolderMan has to exist before this object; one
    // created afterwards would not trigger a recompute.
    if (FolderMan *folders = FolderMan::instance()) {
        connect(folders, &FolderMan::folderSyncStateChange, this, &skarvelGui::slotSyncStateChange);
        // A removed folder can change the paused flag too.
        connect(folders, &FolderMan::folderListChanged, this, &skarvelGui::slotComputeOverallSyncStatus);
    }
    Logger *logger = Logger::instance();
    // guiLog and optionalGuiLog both end in a tray message, but only the optional one is
    // remembered, so that it can be withdrawn after a good sync. guiMessage opens a message box
    // instead.
    connect(logger, &Logger::guiLog, this, &skarvelGui::slotShowTrayMessage);
    connect(logger, &Logger::optionalGuiLog, this, &skarvelGui::slotShowOptionalTrayMessage);
    connect(logger, &Logger::guiMessage, this, &skarvelGui::slotShowGuiMessage);

    registerTrayQmlTypes();
}

// Works on plain summaries only, so the result depends on nothing but the two lists. The first
// case that applies decides: an account that is not connected, nobody signed in, no folders, all
// folders paused, and last the combined state of the folders. A folder problem is therefore not
// mentioned while an account is offline.
skarvelGui::TrayStatus skarvelGui::computeOverallStatus(const QVector<AccountSummary> &accounts,
                                                        const QVector<FolderSummary> &folders)
{
    bool allSignedOut = true;
    QStringList problemLines;
    for (const AccountSummary &account : accounts) {
        // A refused password reads as signed out, as everywhere else: only a login helps.
        const bool needsSignIn = AccountState::needsSignIn(account.state);
        // A single account that needs no login clears the flag. With no accounts at all it stays
        // true, which leads to "Please sign in" below.
        if (!needsSignIn)
            allSignedOut = false;
        if (account.state == AccountState::Connected)
            continue;
        const AccountState::State shown = needsSignIn ? AccountState::SignedOut : account.state;
        // Both values go into one arg call, so a display name that itself contains %2 is not
        // filled in a second time.
        QString line = tr("Account %1: %2").arg(account.displayName, AccountState::stateString(shown));
        if (!account.connectionErrors.isEmpty())
            line += QLatin1Char('\n') + account.connectionErrors.join(QLatin1Char('\n'));
        problemLines.append(line);
    }
    // Also true for an empty list, which is why the empty case is handled before this flag is
    // used.
    bool allPaused = true;
    for (const FolderSummary &folder : folders) {
        if (!folder.paused)
            allPaused = false;
    }

    TrayStatus result;
    // One unconnected account is enough to show the whole client as offline, even when others are
    // connected. With one such account the tooltip is the heading, an empty line, then "Account A:
    // ..." with each connection error on a line of its own.
    if (!problemLines.isEmpty()) {
        problemLines.prepend(tr("Disconnected from accounts:"));
        result.offline = true;
        result.toolTip = problemLines.join(QLatin1String("\n\n"));
        return result;
    }
    // An account that needs a login has normally put a line into the list above and returned
    // there, so this chiefly answers the case without accounts.
    if (allSignedOut) {
        result.offline = true;
        result.toolTip = tr("Please sign in");
        return result;
    }
    if (folders.isEmpty()) {
        // Nothing is paused: there is nothing to sync at all.
        result.iconStatus = SyncResult::Problem;
        result.toolTip = tr("No folder is set up for synchronization");
        return result;
    }
    if (allPaused) {
        result.iconStatus = SyncResult::Paused;
        result.toolTip = tr("Account synchronization is disabled");
        return result;
    }

    // Two results are collected in one pass: summaries feed the icon, lines the tooltip. The icon
    // never depends on the tooltip text.
    QVector<FolderMan::FolderSyncSummary> summaries;
    QStringList lines;
    // Set when a folder that is not paused has items waiting for a retry or for encryption keys.
    // Such a folder may still report Success, so the fact is carried separately to the icon.
    bool filesLeftOut = false;
    for (const FolderSummary &folder : folders) {
        summaries.append({folder.paused, folder.status, folder.hasUnresolvedConflicts});
        lines.append(tr("Folder %1: %2")
                         .arg(folder.shortPath,
                              FolderMan::trayTooltipStatusString(folder.status, folder.hasUnresolvedConflicts,
                                                                 folder.paused, folder.awaitingRetry, folder.errors)));
        // The second line for a folder tells the user what to do: wait for the keychain, or enter
        // the mnemonic. A paused folder gets none, since it would not sync anyway.
        if (!folder.awaitingMnemonic.isEmpty() && !folder.paused) {
            filesLeftOut = true;
            lines.append((folder.keysAwaitKeychain ? tr("Not synced until the keychain answers: %1")
                                                   : tr("Not synced until you enter your mnemonic: %1"))
                             .arg(folder.awaitingMnemonic));
        }
        if (!folder.awaitingRetry.isEmpty() && !folder.paused)
            filesLeftOut = true;
    }
    SyncResult::Status overall = SyncResult::Undefined;
    bool unresolvedConflicts = false;
    FolderMan::trayOverallStatus(summaries, &overall, &unresolvedConflicts);
    // A green icon must mean that everything is synced. Success with an unresolved conflict or a
    // file left out becomes Problem, while Error stays Error. Undefined, the starting value, also
    // becomes Problem if the folders settle nothing.
    if ((overall == SyncResult::Success && (unresolvedConflicts || filesLeftOut)) || overall == SyncResult::Undefined)
        overall = SyncResult::Problem;
    result.iconStatus = overall;
    result.toolTip = lines.join(QLatin1Char('\n'));
    return result;
}

// Gathers the live state, lets computeOverallStatus judge it and puts the outcome on the tray. It
// starts from scratch on each call, so it can be called at any time and as often as needed.
void skarvelGui::slotComputeOverallSyncStatus()
{
    QVector<AccountSummary> accounts;
    // A missing manager just leaves the list empty. Without accounts the result is the offline
    // icon with the request to sign in.
    if (AccountManager *manager = AccountManager::instance()) {
        for (const AccountStatePtr &state : manager->accounts())
            accounts.append({state->account()->displayName(), state->state(), state->connectionErrors()});
    }
    QVector<FolderSummary> folders;
    if (FolderMan *manager = FolderMan::instance()) {
        for (Folder *folder : manager->map())
            folders.append({folder->shortGuiLocalPath(), folder->syncPaused(), folder->syncResult().status(),
                            folder->syncResult().hasUnresolvedConflicts(),
                            folder->syncResult().encryptedFoldersAwaitingMnemonicText(),
                            FolderMan::nextRetryText(folder->syncResult()), folder->syncResult().errorStrings(),
                            folder->syncResult().keysAwaitKeychain()});
    }
    const TrayStatus status = computeOverallStatus(accounts, folders);
    if (!_tray)
        return;
    _tray->notePausedFlag();
    _tray->setIcon(status.offline ? Theme::instance()->folderOfflineIcon(true)
                                  : Theme::instance()->syncStateIcon(status.iconStatus, true));
    _tray->setToolTip(status.toolTip);
    // Everything is in order again, so the last folder message is out of date and is taken down.
    // Conflicts and waiting files have already turned Success into Problem, so their message
    // stays. Clearing the title keeps later calls from closing it again.
    if (!status.offline && status.iconStatus == SyncResult::Success && !_syncBalloonTitle.isEmpty()) {
        _tray->closeMessage(_syncBalloonTitle, _syncBalloonMessage);
        _syncBalloonTitle.clear();
        _syncBalloonMessage.clear();
    }
}

void skarvelGui::createTray()
{
    _tray->create();
}

// Hiding and showing registers the icon with the desktop anew. A headless session is skipped for
// the same reason as in the constructor.
void skarvelGui::hideAndShowTray()
{
    if (DesktopSession::isHeadless())
        return;
    qCInfo(lcTrayController) << "Showing the tray icon again";
    _tray->hide();
    _tray->show();
}

// Acts on top-level windows only; null and embedded widgets are ignored. showNormal comes first
// because raise and activateWindow do not bring back a minimized window.
void skarvelGui::raiseDialog(QWidget *raiseWidget)
{
    if (!raiseWidget || raiseWidget->parentWidget())
        return;
    raiseWidget->showNormal();
    raiseWidget->raise();
    raiseWidget->activateWindow();
}

void skarvelGui::slotTrayClicked(QSystemTrayIcon::ActivationReason reason)
{
    // A double click opens the local folder of the current account and does nothing when it has
    // none; it never falls through to the handling of a single click.
    if (reason == QSystemTrayIcon::DoubleClick) {
        const User *user = UserModel::instance()->currentUser();
        if (user && user->hasLocalFolder())
            UserModel::instance()->openCurrentAccountLocalFolder();
        return;
    }
    if (reason != QSystemTrayIcon::Trigger)
        return;
    // An open file-details window is a window of its own: the click still opens the tray.
    if (SkarvelSetupWizard::bringWizardToFrontIfVisible())
        return;
    // A single click toggles the window. This comes before the account check, so an open window
    // can be closed even when no account is left.
    if (_tray->isOpen()) {
        _tray->hideWindow();
        return;
    }
    // Without accounts slotOpenSettingsDialog does not show settings but starts the setup wizard.
    if (!AccountManager::instance() || AccountManager::instance()->accounts().isEmpty()) {
        slotOpenSettingsDialog();
        return;
    }
    _tray->showWindow();
}

void skarvelGui::slotAccountStateChanged()
{
    slotComputeOverallSyncStatus();
}

void skarvelGui::slotFoldersChanged()
{
    slotComputeOverallSyncStatus();
}

// The icon is refreshed even for a null folder; only the logging below needs a real one.
void skarvelGui::slotSyncStateChange(Folder *folder)
{
    slotComputeOverallSyncStatus();
    if (!folder)
        return;
    const SyncResult::Status status = folder->syncResult().status();
    qCInfo(lcTrayController) << "Sync state changed for folder " << folder->remoteUrl().toString() << ": "
                             << folder->syncResult().statusString();
    // Each finished run starts its own log file.
    if (status == SyncResult::Success || status == SyncResult::Problem || status == SyncResult::SyncAbortRequested
        || status == SyncResult::Error)
        Logger::instance()->enterNextLogFile();
}

void skarvelGui::slotFolderOpenAction(const QString &alias)
{
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folder(alias) : nullptr;
    if (!folder)
        return;
    qCInfo(lcTrayController) << "opening local url " << folder->path();
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder->path()));
}

void skarvelGui::slotUpdateProgress(const QString &folder, const ProgressInfo &progress)
{
    Q_UNUSED(folder)
    if (progress.status() != ProgressInfo::Done)
        return;
    // Recomputes two seconds after a run reports Done, on top of the updates from
    // slotSyncStateChange. Each finished run schedules its own recompute, whichever folder it was.
    Clock::instance()->singleShot(recomputeAfterDone, this, [this] { slotComputeOverallSyncStatus(); });
}

void skarvelGui::slotNewAccountWizard()
{
    // The slot is named by a string and looked up at run time, so the application object must keep
    // a slot with exactly this signature; the compiler does not notice a rename.
    SkarvelSetupWizard::runWizard(qApp, SLOT(slotskarvelWizardDone(int)));
}

void skarvelGui::slotOpenMainDialog()
{
    qCInfo(lcTrayController) << "Showing the tray window";
    _tray->showWindow();
}

// Toggles the dialog: open and active, it is closed; open behind other windows, it is brought to
// the front; not open, it is created. slotShowSettings, which the tray's openSettings signal uses,
// neither toggles nor checks for accounts.
void skarvelGui::slotOpenSettingsDialog()
{
    if (!AccountManager::instance() || AccountManager::instance()->accounts().isEmpty()) {
        qCInfo(lcApplication) << "No configured folders yet, starting setup wizard";
        slotNewAccountWizard();
        return;
    }
    if (_settingsDialog && QApplication::activeWindow() == _settingsDialog) {
        _settingsDialog->close();
        return;
    }
    slotShowSettings();
}

void skarvelGui::slotShowSettings()
{
    if (!_settingsDialog) {
        _settingsDialog = new SettingsDialog(this);
        // Closing destroys the dialog, so _settingsDialog has to read as null afterwards for the
        // next call to build a new one.
        _settingsDialog->setAttribute(Qt::WA_DeleteOnClose);
        _settingsDialog->show();
    }
    raiseDialog(_settingsDialog);
}

void skarvelGui::slotSettingsDialogActivated()
{
    Q_EMIT isShowingSettingsDialog();
}

void skarvelGui::slotHelp()
{
    // Without a browser the click must still show something.
    const QUrl url(Theme::instance()->helpUrl());
    if (!Utility::openBrowser(url))
        slotShowTrayMessage(tr("Could not open the help page"), url.toString());
}

void skarvelGui::slotShowShareDialog(const QString &localPath)
{
    _tray->createShareDialog(localPath);
}

void skarvelGui::slotShowFileActivityDialog(const QString &localPath)
{
    _tray->createFileActivityDialog(localPath);
}

void skarvelGui::slotShowTrayMessage(const QString &title, const QString &message)
{
    qCDebug(lcTrayController).nospace() << "Going to show notification with title: '" << title
                                        << "' and message: '" << message << "'";
    if (!_tray) {
        qCWarning(lcTrayController) << "Tray not ready: " << message;
        return;
    }
    _tray->showMessage(title, message, QSystemTrayIcon::Information);
}

// Only the latest message is kept. When two folders report one after the other, a later success
// closes the second message and leaves the first to the desktop.
void skarvelGui::slotShowOptionalTrayMessage(const QString &title, const QString &message)
{
    // The folders' messages: errors, conflicts and folders left out of the sync.
    _syncBalloonTitle = title;
    _syncBalloonMessage = message;
    slotShowTrayMessage(title, message);
}

// Both texts are captured by value, because the references are no longer valid when the queued
// call runs.
void skarvelGui::slotShowGuiMessage(const QString &title, const QString &message)
{
    // The log channel must not wait for the user: the box is shown from the event loop.
    QMetaObject::invokeMethod(
        this,
        [title, message] { UserPrompt::instance()->information(QStringLiteral("GuiMessage"), title, message); },
        Qt::QueuedConnection);
}

// The windows are put away before the event loop is told to end. The log window is created without
// a parent, so it has to be deleted explicitly.
void skarvelGui::slotShutdown()
{
    if (_settingsDialog)
        _settingsDialog->close();
    if (_logBrowser)
        _logBrowser->deleteLater();
    QCoreApplication::quit();
}

// The log window is created at the first use and then only hidden, so later calls show the same
// window again. It has no parent widget, which raiseDialog requires.
void skarvelGui::slotToggleLogBrowser()
{
    qCInfo(lcTrayController) << "Toggling the log window";
    if (!_logBrowser)
        _logBrowser = new LogBrowser;
    if (_logBrowser->isVisible())
        _logBrowser->hide();
    else
        raiseDialog(_logBrowser);
}

// Does nothing for a null account or a supported version. It uses the plain tray message, so a
// successful sync does not withdraw the warning.
void skarvelGui::slotTrayMessageIfServerUnsupported(Account *account)
{
    if (!account || !account->serverVersionUnsupported())
        return;
    slotShowTrayMessage(tr("Unsupported Server Version"),
                        tr("The server on account %1 runs an unsupported version %2. Using this client with "
                           "unsupported server versions is untested and potentially dangerous. Proceed at your own "
                           "risk.")
                            .arg(account->displayName(), account->serverVersion()));
}

} // namespace SKV
