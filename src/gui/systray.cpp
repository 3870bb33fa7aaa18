// SPDX-License-Identifier: GPL-2.0-or-later
#include "systray.h"

#include "accessmanager.h"
#include "activity.h"
#include "activitylistmodel.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "clock.h"
#include "configfile.h"
#include "desktopsession.h"
#include "editlocallyjob.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "imageprovider.h"
#include "screenfit.h"
#include "svgimageprovider.h"
#include "theme.h"
#include "trayimageprovider.h"
#include "userappsmodel.h"
#include "usermodel.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>
#include <QScreen>
#include <QStandardPaths>

#include <algorithm>

namespace SKV {

// Drives the tray icon with its menu, the main window, the QML dialogs and the notifications.
// setTrayEngine has to come before create, since the windows are built from that engine, and
// without it the dialog methods return early. Placement is split in two: static functions compute
// a position from a Desktop snapshot, and the position methods apply it to a window unless normal
// windows are in use. Pausing walks the folders and then reports a change of the overall state,
// which the menu and the property derive from the same per-folder flags.
Q_LOGGING_CATEGORY(lcSystray, "corvane.gui.systray", QtInfoMsg)

namespace {
// An assumed thickness, not a measured one; taskbarRect uses it for whichever edge is chosen.
constexpr int taskbarThickness = 32;
constexpr int windowSpacing = 4;
constexpr int notificationSpacing = 20;
const char notificationsService[] = "org.freedesktop.Notifications";
const char notificationsPath[] = "/org/freedesktop/Notifications";
const char desktopEntry[] = "example.vantora.vantora";
const char trayWindowUrl[] = "qrc:/qml/src/gui/tray/Window.qml";
const char fileDetailsUrl[] = "qrc:/qml/src/gui/filedetails/FileDetailsWindow.qml";
const char editFileLocallyLoadingDialogUrl[] = "qrc:/qml/src/gui/tray/EditFileLocallyLoadingDialog.qml";
const char resolveConflictsUrl[] = "qrc:/qml/src/gui/ResolveConflictsDialog.qml";
const char callDialogUrl[] = "qrc:/qml/src/gui/tray/CallNotificationDialog.qml";
const char activityModelProperty[] = "activityModel";

QPoint trayIconCenter(const Systray::Desktop &desktop)
{
    // Some desktops report no icon geometry. The pointer then stands in, as it is near the icon
    // just after a click.
    return desktop.iconGeometry.isValid() ? desktop.iconGeometry.center() : desktop.cursor;
}

Systray::TaskBarPosition taskbarEdge(const QRect &screen, const QPoint &center)
{
    // The index of the smallest distance is cast to the enum, so the order here must be the
    // enum's. On a 1920x1080 screen at the origin, an icon at (1800, 1060) gives 19, 1800, 1060
    // and 119, hence Bottom.
    const int distances[] = {screen.bottom() - center.y(), center.x() - screen.left(), center.y() - screen.top(),
                             screen.right() - center.x()};
    // Ties go to the first edge of Bottom, Left, Top, Right.
    int nearest = 0;
    for (int i = 1; i < 4; ++i) {
        if (distances[i] < distances[nearest])
            nearest = i;
    }
    return static_cast<Systray::TaskBarPosition>(nearest);
}

QRect taskbarRect(const QRect &screen, Systray::TaskBarPosition edge)
{
    // Just the size counts: the rectangle sits at the origin whatever the edge, and callers take
    // its width or height alone.
    if (edge == Systray::TaskBarPosition::Bottom || edge == Systray::TaskBarPosition::Top)
        return QRect(0, 0, screen.width(), taskbarThickness);
    return QRect(0, 0, taskbarThickness, screen.height());
}

QRect clampIntoScreen(QRect rect, const QRect &screen, int spacing)
{
    // Each axis is shifted at most once, and spacing is the gap left to the edge after a shift.
    // With a screen right of 1919, a rectangle ending at 2000 and spacing 4, the shift is -(81 +
    // 4), so it ends at 1915. A rectangle inside the screen stays put, even if it touches the
    // edge.
    if (rect.left() < screen.left())
        rect.translate(screen.left() - rect.left() + spacing, 0);
    else if (rect.right() > screen.right())
        rect.translate(-(rect.right() - screen.right() + spacing), 0);
    if (rect.top() < screen.top())
        rect.translate(0, screen.top() - rect.top() + spacing);
    else if (rect.bottom() > screen.bottom())
        rect.translate(0, -(rect.bottom() - screen.bottom() + spacing));
    return rect;
}

QRect windowRectFrom(const QPoint &topLeft, int width, int height)
{
    // A QRect made from two corners includes both, so right() is the left edge plus width. The
    // callers use it for clamping and hand on just its top-left corner.
    return QRect(topLeft, topLeft + QPoint(width, height));
}

QString escapeMarkup(QString text)
{
    // The ampersand goes first. Done last, it would turn the "&lt;" made from "<" into "&amp;lt;".
    return text.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"));
}
} // namespace

QString AccessManagerFactory::cacheDirectory()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QDir().mkpath(dir);
    // The cache holds server replies, so the directory is opened to its owner alone. It is set on
    // each call, which also covers a directory that existed before.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return dir;
}

// The QML engine may call this from several threads, so it works on local objects only. The cache
// belongs to the manager, and the manager to the given parent.
QNetworkAccessManager *AccessManagerFactory::create(QObject *parent)
{
    auto *manager = new AccessManager(parent);
    auto *cache = new QNetworkDiskCache(manager);
    cache->setCacheDirectory(cacheDirectory());
    manager->setCache(cache);
    return manager;
}

Systray *Systray::instance()
{
    // Built on the first call, which therefore needs a running QApplication: the constructor
    // creates a menu and connects to the account and user models.
    static Systray *tray = new Systray;
    return tray;
}

Systray::Systray()
{
    // The qualified name reaches the toolkit's method. Systray's own showMessage calls this hook,
    // so an unqualified call could lead back into it.
    _balloonHook = [this](const QString &title, const QString &message, int msecs) {
        QSystemTrayIcon::showMessage(title, message, QSystemTrayIcon::Information, msecs);
    };
    // Empty texts make the toolkit take its balloon down.
    _balloonCloseHook = [this] { QSystemTrayIcon::showMessage(QString(), QString(), QSystemTrayIcon::NoIcon, 0); };
    if (auto *accounts = AccountManager::instance()) {
        // The first menu entry depends on whether an account exists, so the menu is rebuilt when
        // one comes or goes. This is connected ahead of the lambda below, so the menu is renewed
        // before the window opens for a new account.
        connect(accounts, &AccountManager::accountAdded, this, &Systray::setupContextMenu);
        connect(accounts, &AccountManager::accountRemoved, this, &Systray::setupContextMenu);
        connect(accounts, &AccountManager::accountAdded, this, [this] { showWindow(WindowPosition::Center); });
    }
    connect(UserModel::instance(), &UserModel::currentUserChanged, this, &Systray::slotCurrentUserChanged);
    connect(UserModel::instance(), &UserModel::addAccount, this, &Systray::openAccountWizard);
    setupContextMenu();
    queryNotificationCapabilities();
}

// Puts the window against the taskbar edge, lined up with the icon, then pushes it into the
// screen. With a 1920x1080 screen at the origin, an icon at (1800, 1060) and a 400x500 window,
// Bottom gives (1600, 543); the right edge would be 2000, so the clamp moves it by 85 to (1515,
// 543).
QPoint Systray::computeWindowPosition(const Desktop &desktop, int width, int height)
{
    const QRect &screen = desktop.screen;
    const QPoint center = trayIconCenter(desktop);
    const TaskBarPosition edge = taskbarEdge(screen, center);
    const QRect taskbar = taskbarRect(screen, edge);
    qCDebug(lcSystray) << "screenRect:" << screen << "taskbarRect:" << taskbar << "taskbarScreenEdge:" << edge
                       << "trayIconCenter:" << center;

    QPoint topLeft;
    switch (edge) {
    case TaskBarPosition::Bottom:
        topLeft = QPoint(center.x(), screen.bottom() - taskbar.height() - windowSpacing) - QPoint(width / 2, height);
        break;
    case TaskBarPosition::Left:
        // For the side edges the window's top starts level with the icon's centre, and the clamp
        // pulls it up if it would run off the bottom.
        topLeft = QPoint(screen.left() + taskbar.width() + windowSpacing, center.y());
        break;
    case TaskBarPosition::Top:
        topLeft = QPoint(center.x(), screen.top() + taskbar.height() + windowSpacing) - QPoint(width / 2, 0);
        break;
    case TaskBarPosition::Right:
        topLeft = QPoint(screen.right() - taskbar.width() - windowSpacing, center.y()) - QPoint(width, 0);
        break;
    }
    const QRect reference = windowRectFrom(topLeft, width, height);
    const QRect adjusted = clampIntoScreen(reference, screen, windowSpacing);
    qCDebug(lcSystray) << "taskbarScreenEdge:" << edge << "screenRect:" << screen
                       << "windowRect (reference)" << reference << "windowRect (adjusted)" << adjusted;
    return adjusted.topLeft();
}

// Default keeps the edge and point found from the icon; a named corner replaces both, along with
// the taskbar size. TopRight on a 1920x1080 screen at the origin, with a 300x100 window and
// spacing 0, gives the reference point (1919, 32) and the result (1619, 32).
QPoint Systray::computeNotificationPosition(const Desktop &desktop, int width, int height, int spacing,
                                            NotificationPosition position)
{
    const QRect &screen = desktop.screen;
    QPoint center = trayIconCenter(desktop);
    TaskBarPosition edge = taskbarEdge(screen, center);
    QRect taskbar = taskbarRect(screen, edge);
    const QRect band(0, 0, screen.width(), taskbarThickness);
    switch (position) {
    case NotificationPosition::Default:
        break;
    case NotificationPosition::TopLeft:
        edge = TaskBarPosition::Top, center = QPoint(0, 0), taskbar = band;
        break;
    case NotificationPosition::TopRight:
        edge = TaskBarPosition::Top, center = QPoint(screen.width(), 0), taskbar = band;
        break;
    case NotificationPosition::BottomLeft:
        edge = TaskBarPosition::Bottom, center = QPoint(0, screen.height()), taskbar = band;
        break;
    case NotificationPosition::BottomRight:
        edge = TaskBarPosition::Bottom, center = QPoint(screen.width(), screen.height()), taskbar = band;
        break;
    }

    // The halves decide which side of the screen the window hugs, and below also which of its
    // corners lies on the reference point, so that it extends towards the middle of the screen.
    const bool leftHalf = center.x() < screen.center().x();
    const bool upperHalf = center.y() < screen.center().y();
    const int sideX = leftHalf ? screen.left() + spacing : screen.right() - spacing;
    const int sideY = upperHalf ? screen.top() + spacing : screen.bottom() - spacing;
    QPoint reference;
    QPoint topLeft;
    switch (edge) {
    case TaskBarPosition::Bottom:
        // For an icon at (1800, 1060), spacing 20 and a 300x100 window on the same screen, the
        // reference is (1899, 1027). In the right half the window's lower right corner goes there,
        // so its top left is (1599, 927).
        reference = QPoint(sideX, screen.bottom() - taskbar.height() - spacing);
        topLeft = reference - (leftHalf ? QPoint(0, height) : QPoint(width, height));
        break;
    case TaskBarPosition::Left:
        reference = QPoint(screen.left() + taskbar.width() + spacing, sideY);
        topLeft = reference - (upperHalf ? QPoint(0, 0) : QPoint(0, height));
        break;
    case TaskBarPosition::Top:
        reference = QPoint(sideX, screen.top() + taskbar.height() + spacing);
        topLeft = reference - (leftHalf ? QPoint(0, 0) : QPoint(width, 0));
        break;
    case TaskBarPosition::Right:
        reference = QPoint(screen.right() - taskbar.width() - spacing, sideY);
        topLeft = reference - (upperHalf ? QPoint(width, 0) : QPoint(width, height));
        break;
    }
    const QRect adjusted = clampIntoScreen(windowRectFrom(topLeft, width, height), screen, spacing);
    qCDebug(lcSystray) << "taskbarScreenEdge:" << edge << "screenRect:" << screen << "referencePoint" << reference
                       << "windowRect (adjusted)" << adjusted;
    return adjusted.topLeft();
}

Systray::SyncEntries Systray::syncEntries(const QVector<bool> &folderPaused)
{
    // Two or more folders switch the wording to "for all". Visibility is separate: one paused and
    // one running folder show both entries, and an empty list shows neither.
    const bool several = folderPaused.size() >= 2;
    SyncEntries entries;
    entries.pauseText = several ? tr("Pause sync for all") : tr("Pause sync");
    entries.resumeText = several ? tr("Resume sync for all") : tr("Resume sync");
    entries.pauseVisible = folderPaused.contains(false);
    entries.resumeVisible = folderPaused.contains(true);
    return entries;
}

void Systray::setTrayEngine(QQmlApplicationEngine *engine)
{
    _trayEngine = engine;
    // The engine keeps this pointer without owning it, so the factory member has to outlive the
    // engine's use of it. The image providers below are different: the engine takes ownership of
    // those.
    engine->setNetworkAccessManagerFactory(&_accessManagerFactory);
    engine->addImportPath(QStringLiteral("qrc:/qml/theme"));
    engine->addImageProvider(QStringLiteral("avatars"), new ImageProvider);
    engine->addImageProvider(QStringLiteral("svgimage-custom-color"), new Ui::SvgImageProvider);
    engine->addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
}

void Systray::create()
{
    if (_trayEngine) {
        // Set before the window is built, because its QML may look the model up while it is being
        // created. Without an account it is left out here, and slotCurrentUserChanged sets it once
        // there is a current user.
        if (!AccountManager::instance()->accounts().isEmpty()) {
            _trayEngine->rootContext()->setContextProperty(QLatin1String(activityModelProperty),
                                                           UserModel::instance()->currentActivityModel());
        }
        QQmlComponent component(_trayEngine, QUrl(QString::fromLatin1(trayWindowUrl)));
        // A qrc component loads at once, so the error state is already known here. On an error the
        // tray window stays null, and showWindow and hideWindow then return without doing
        // anything.
        if (component.isError()) {
            qCWarning(lcSystray) << component.errorString();
        } else {
            // An object that is no window has no other owner and is deleted; a failed creation
            // gives null, for which the delete does nothing.
            QObject *object = component.create(_trayEngine->rootContext());
            if (auto *window = qobject_cast<QQuickWindow *>(object)) {
                _trayWindow.reset(window);
                ScreenFit::install(window);
            } else
                delete object;
        }
    }
    hideWindow();
    // The starting value for notePausedFlag, which signals only when the state differs from the
    // one remembered.
    _lastPaused = syncIsPaused();
}

QString Systray::windowTitle() const
{
    return Theme::instance()->appNameGUI();
}

// When this is true, the three position methods return before touching the window, so its place is
// left to the window manager.
bool Systray::useNormalWindow() const
{
    // Not the toolkit's own check: headless there is no tray, and tests play one.
    if (!DesktopSession::isSystemTrayAvailable())
        return true;
    return ConfigFile().showMainDialogAsNormalWindow();
}

QVector<bool> Systray::folderPausedFlags() const
{
    QVector<bool> flags;
    // A missing folder manager gives the same empty list as having no folders, so the menu shows
    // neither sync entry and syncIsPaused is false.
    if (FolderMan *manager = FolderMan::instance()) {
        for (Folder *folder : manager->map())
            flags.append(folder->syncPaused());
    }
    return flags;
}

bool Systray::syncIsPaused() const
{
    // Without any folder nothing is paused.
    const auto flags = folderPausedFlags();
    // Some folders paused and others running counts as not paused; it takes every folder to make
    // this true.
    return !flags.isEmpty() && !flags.contains(false);
}

void Systray::notePausedFlag()
{
    const bool paused = syncIsPaused();
    if (paused == _lastPaused)
        return;
    // Stored before the signal, so a slot that leads back here finds no change and the signal is
    // not repeated.
    _lastPaused = paused;
    Q_EMIT syncIsPausedChanged();
}

void Systray::setSyncIsPaused(bool paused)
{
    setFoldersPaused(paused);
}

void Systray::slotPauseAllFolders()
{
    setFoldersPaused(true);
}

void Systray::slotUnpauseAllFolders()
{
    setFoldersPaused(false);
}

void Systray::setFoldersPaused(bool paused)
{
    FolderMan *manager = FolderMan::instance();
    AccountManager *accounts = AccountManager::instance();
    if (manager && accounts) {
        // A copy: pausing may change the table's users, never while we walk it.
        const Folder::Map folders = manager->map();
        for (Folder *folder : folders) {
            // Fetched again for each folder, since pausing the one before may have changed the
            // accounts. The local copy also makes begin and end belong to the same list. A folder
            // whose account state is not in it is left as it is.
            const auto managed = accounts->accounts();
            if (std::none_of(managed.begin(), managed.end(),
                             [folder](const AccountStatePtr &state) { return state.data() == folder->accountState(); }))
                continue;
            // The flag is set before the running sync is stopped, so the folder already counts as
            // paused while the stop is handled. Resuming has nothing to stop.
            folder->setSyncPaused(paused);
            if (paused)
                folder->slotTerminateSync();
        }
    }
    notePausedFlag();
}

void Systray::setupContextMenu()
{
    // The rebuild can be set off by an action of this very menu, so the old one is deleted only
    // after control returns to the event loop. The tray icon does not own its menu, so freeing it
    // is up to this code.
    if (_contextMenu)
        _contextMenu->deleteLater();
    _contextMenu = new QMenu;
    setContextMenu(_contextMenu);

    const bool noAccount = !AccountManager::instance() || AccountManager::instance()->accounts().isEmpty();
    if (noAccount)
        _contextMenu->addAction(tr("Add account"), this, &Systray::openAccountWizard);
    else
        _contextMenu->addAction(tr("Open %1").arg(Theme::instance()->appNameGUI()), this, [this] { showWindow(); });
    // Both entries are created every time; updateSyncEntries then shows the ones that apply. Their
    // handlers are fixed, so only text and visibility change.
    _pauseAction = _contextMenu->addAction(tr("Pause sync"), this, &Systray::slotPauseAllFolders);
    _resumeAction = _contextMenu->addAction(tr("Resume sync"), this, &Systray::slotUnpauseAllFolders);
    _contextMenu->addAction(tr("Settings"), this, &Systray::openSettings);
    if (!Theme::instance()->helpUrl().isEmpty())
        _contextMenu->addAction(tr("Help"), this, &Systray::openHelp);
    _contextMenu->addAction(tr("Exit %1").arg(Theme::instance()->appNameGUI()), this, &Systray::shutdown);
    // Folder states can change between two openings, so the entries are refreshed just before the
    // menu appears. The direct call below sets them for the time until then.
    connect(_contextMenu, &QMenu::aboutToShow, this, &Systray::updateSyncEntries);
    updateSyncEntries();
}

void Systray::updateSyncEntries()
{
    // Needs both actions to exist, which setupContextMenu sees to before connecting or calling
    // this.
    const SyncEntries entries = syncEntries(folderPausedFlags());
    _pauseAction->setText(entries.pauseText);
    _pauseAction->setVisible(entries.pauseVisible);
    _pauseAction->setEnabled(entries.pauseVisible);
    _resumeAction->setText(entries.resumeText);
    _resumeAction->setVisible(entries.resumeVisible);
    _resumeAction->setEnabled(entries.resumeVisible);
}

QScreen *Systray::currentScreen() const
{
    // The pointer's screen is preferred. Where it lies on none, the primary screen is used, and
    // that is null when there is no screen, so callers check the result before reading from it.
    if (QScreen *screen = QGuiApplication::screenAt(QCursor::pos()))
        return screen;
    return QGuiApplication::primaryScreen();
}

Systray::Desktop Systray::currentDesktop() const
{
    QScreen *screen = currentScreen();
    // One snapshot of screen, icon and pointer, so the position functions compute from plain
    // values. Without a screen the rectangle is empty.
    return Desktop{screen ? screen->geometry() : QRect(), geometry(), QCursor::pos()};
}

void Systray::showWindow(WindowPosition position)
{
    if (_isOpen || !_trayWindow)
        return;
    // Placed before it is shown, so the window does not appear in one spot and jump to another.
    // Center is what a newly added account asks for.
    if (position == WindowPosition::Center)
        positionWindowAtScreenCenter(_trayWindow.data());
    else
        positionWindowAtTray(_trayWindow.data());
    _trayWindow->show();
    _trayWindow->raise();
    _trayWindow->requestActivate();
    // Set after the window is shown, so listeners to isOpenChanged find it on screen. The
    // activities are fetched again on each opening.
    setIsOpen(true);
    UserModel::instance()->fetchCurrentActivityModel();
}

void Systray::slotCurrentUserChanged()
{
    if (_trayEngine) {
        // The property name stays the same while the model behind it becomes the new user's, so
        // QML that reads it moves on without reloading the window.
        _trayEngine->rootContext()->setContextProperty(QLatin1String(activityModelProperty),
                                                       UserModel::instance()->currentActivityModel());
    }
    UserAppsModel::instance()->buildAppList();
}

void Systray::hideWindow()
{
    // create calls this before anything was opened; it then returns here, without a signal.
    if (!_isOpen || !_trayWindow)
        return;
    _trayWindow->hide();
    setIsOpen(false);
}

void Systray::setIsOpen(bool isOpen)
{
    // Emits even if the value is the same. showWindow and hideWindow check the state first, so
    // each of them signals real changes only.
    _isOpen = isOpen;
    Q_EMIT isOpenChanged();
}

void Systray::forceWindowInit(QQuickWindow *window) const
{
    // Showing once makes the platform create the native window; hiding it at once leaves the
    // window ready but out of sight.
    window->show();
    window->hide();
}

void Systray::positionWindowAtTray(QQuickWindow *window) const
{
    if (useNormalWindow())
        return;
    window->setScreen(currentScreen());
    // Placed at its size within the screen's available area, then kept inside that area.
    ScreenFit::fit(window);
    // The size is read after the first fit, which may have changed it; with the old size the
    // window could be set off from the icon. The computation uses the full screen, so the second
    // fit brings the result into the available area.
    window->setPosition(computeWindowPosition(currentDesktop(), window->width(), window->height()));
    ScreenFit::fit(window);
}

void Systray::positionWindowAtScreenCenter(QQuickWindow *window) const
{
    if (useNormalWindow())
        return;
    QScreen *screen = currentScreen();
    window->setScreen(screen);
    ScreenFit::fit(window);
    const QPoint center = screen ? screen->virtualGeometry().center() : QPoint();
    // The window's own half size is taken off the centre to get its top-left corner, again using
    // the size after fitting.
    window->setPosition(center - QPoint(window->width() / 2, window->height() / 2));
    ScreenFit::fit(window);
}

void Systray::positionNotificationWindow(QQuickWindow *window) const
{
    if (useNormalWindow())
        return;
    window->setScreen(currentScreen());
    const Desktop desktop = currentDesktop();
    // Three cases: a known icon position decides the corner; without one, GNOME gets the top right
    // corner with no gap; other desktops get the centre. The variable can be a list such as
    // "ubuntu:GNOME", hence the search for a part of it.
    if (desktop.iconGeometry.isValid()) {
        window->setPosition(computeNotificationPosition(desktop, window->width(), window->height(),
                                                        notificationSpacing, NotificationPosition::Default));
    } else if (qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("GNOME"))) {
        window->setPosition(
            computeNotificationPosition(desktop, window->width(), window->height(), 0, NotificationPosition::TopRight));
    } else {
        positionWindowAtScreenCenter(window);
    }
}

void Systray::destroyDialog(QQuickWindow *window) const
{
    // The native window goes at once, the object only from the event loop, so QML code still
    // running in it is not cut off.
    window->destroy();
    window->deleteLater();
}

void Systray::setToolTip(const QString &tip)
{
    // Both texts go into a single arg call, so a "%1" inside the tip is not taken for a
    // placeholder.
    QSystemTrayIcon::setToolTip(tr("%1: %2").arg(Theme::instance()->appNameGUI(), tip));
}

void Systray::queryNotificationCapabilities()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the method ends here and notificationCapabilitiesKnown is not emitted.
    if (!bus.isConnected())
        return;
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(notificationsService), QString::fromLatin1(notificationsPath),
        QString::fromLatin1(notificationsService), QStringLiteral("GetCapabilities"));
    // Asked without waiting, so a slow service does not hold up the constructor. The answer is
    // handled later, from the event loop.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<QStringList> reply = *w;
        // An error reply leaves the flag as it was, but the signal below goes out either way, so a
        // listener is not left waiting for a failed call.
        if (reply.isValid())
            _bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
        w->deleteLater();
        Q_EMIT notificationCapabilitiesKnown();
    });
}

void Systray::showMessage(const QString &title, const QString &message, MessageIcon icon)
{
    Q_UNUSED(icon) // the notification service picks its own
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The connection is tested first because the bus interface may be null. The registration is
    // asked for each message, so a service that starts or stops later is noticed.
    const bool servicePresent = bus.isConnected() && bus.interface()
        && bus.interface()->isServiceRegistered(QString::fromLatin1(notificationsService)).value();
    if (!servicePresent) {
        _balloonHook(title, message, int(balloonTimeout.count()));
        _balloonTitle = title;
        _balloonMessage = message;
        _balloonShown = true;
        // The toolkit keeps its balloon up while the pointer rests on it; ours goes on time.
        const quint64 shown = ++_balloonCount;
        // The number tells a balloon from its successors. If a second message arrives while the
        // first is up, the first timer holds 1 but the count is 2, so it does nothing and the
        // second keeps its full time. Comparing texts would not do, as the same message may be
        // shown twice.
        Clock::instance()->singleShot(balloonTimeout, this, [this, shown] {
            if (shown == _balloonCount)
                closeMessage(_balloonTitle, _balloonMessage);
        });
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(notificationsService), QString::fromLatin1(notificationsPath),
        QString::fromLatin1(notificationsService), QStringLiteral("Notify"));
    // The body is server text: with markup on, it must not become markup.
    const QString body = _bodyMarkup ? escapeMarkup(message) : message;
    // Lets the service link the notification to the application's desktop file.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QString::fromLatin1(desktopEntry)}};
    // The order and the integer types are fixed by the D-Bus call, so the casts must stay. The 0
    // means that no earlier notification is replaced, and -1 leaves the display time to the
    // service.
    call << Theme::instance()->appNameGUI() << quint32(0) << Theme::instance()->appNameGUI() << title << body
         << QStringList() << hints << qint32(-1);
    bus.asyncCall(call);
}

void Systray::closeMessage(const QString &title, const QString &message)
{
    // Only the balloon still showing is closed, and only for its own texts, so a late request for
    // an older message leaves a newer one up. Messages sent through the service are not affected.
    if (!_balloonShown || title != _balloonTitle || message != _balloonMessage)
        return;
    // Cleared before the hook runs, so a repeated call finds nothing left to close.
    _balloonShown = false;
    _balloonCloseHook();
}

void Systray::showParleyMessage(const QString &title, const QString &message, const QString &replyTo,
                                const QString &token, AccountState *accountState)
{
    Q_UNUSED(replyTo)
    Q_UNUSED(token)
    Q_UNUSED(accountState)
    showMessage(title, message, Information);
}

void Systray::createCallDialog(const Activity &callNotification, AccountState *accountState)
{
    qCDebug(lcSystray) << "Starting a new call dialog for notification with id: " << callNotification.id
                       << "with text: " << callNotification.subject;
    // One dialog per notification id. The id is noted only at the very end, so a call whose dialog
    // could not be created may be tried again.
    if (!_trayEngine || _callsAlreadyNotified.contains(callNotification.id))
        return;

    const ParleyNotificationData &chat = callNotification.parleyNotificationData;
    const QVariantMap chatData{{QStringLiteral("conversationToken"), chat.conversationToken},
                               {QStringLiteral("messageId"), chat.messageId},
                               {QStringLiteral("messageSent"), chat.messageSent},
                               {QStringLiteral("userAvatar"), chat.userAvatar}};
    QVariantList links;
    for (const ActivityLink &link : callNotification.links) {
        // Text, not bytes: QML compares the verb with "WEB".
        links.append(QVariantMap{{QStringLiteral("imageSource"), link.imageSource},
                                 {QStringLiteral("imageSourceHovered"), link.imageSourceHovered},
                                 {QStringLiteral("label"), link.label},
                                 {QStringLiteral("link"), link.link},
                                 {QStringLiteral("primary"), link.primary},
                                 {QStringLiteral("verb"), link.verbText()}});
    }
    QQmlComponent component(_trayEngine, QUrl(QString::fromLatin1(callDialogUrl)));
    if (component.isError()) {
        qCWarning(lcSystray) << component.errorString();
        return;
    }
    // The values are set during creation, so the dialog's QML has them when its first bindings
    // run. The account state goes in as a plain QObject pointer, a type that QML can take from a
    // variant.
    QObject *dialog = component.createWithInitialProperties(
        {{QStringLiteral("accountState"), QVariant::fromValue(static_cast<QObject *>(accountState))},
         {QStringLiteral("parleyNotificationData"), chatData},
         {QStringLiteral("links"), links},
         {QStringLiteral("subject"), callNotification.subject},
         {QStringLiteral("link"), callNotification.link}},
        _trayEngine->rootContext());
    if (!dialog) {
        qCWarning(lcSystray) << component.errorString();
        return;
    }
    _callsAlreadyNotified.insert(callNotification.id);
}

bool Systray::raiseDialogs()
{
    // An empty path matches every visible window, so this raises them all.
    return raiseFileDetailDialogs(QString());
}

bool Systray::raiseFileDetailDialogs(const QString &localPath)
{
    if (_fileDetailDialogs.isEmpty())
        return false;
    // The step is made inside the branches: erase already returns the next entry, and a further
    // increment would skip one or run past the end.
    for (auto it = _fileDetailDialogs.begin(); it != _fileDetailDialogs.end();) {
        QQuickWindow *window = it->data();
        // A null entry means that the window was freed elsewhere, so just the list entry goes.
        if (!window) {
            it = _fileDetailDialogs.erase(it);
        } else if (!window->isVisible()) {
            // Closing only hides a file-details window; it is freed here.
            destroyDialog(window);
            it = _fileDetailDialogs.erase(it);
        } else if (localPath.isEmpty() || window->property("localPath").toString() == localPath) {
            window->show();
            window->raise();
            window->requestActivate();
            ++it;
        } else {
            it = _fileDetailDialogs.erase(it);
        }
    }
    // Only entries that were raised are still in the list, so true means that at least one window
    // came to the front; openFileDetails then builds no new one.
    return !_fileDetailDialogs.isEmpty();
}

void Systray::openFileDetails(const QString &localPath, FileDetailsPage page)
{
    // An open window for the same path is reused. Otherwise a new one needs an engine and a folder
    // responsible for the path, whose account state is passed to the dialog.
    if (raiseFileDetailDialogs(localPath)) {
        qCDebug(lcSystray) << "Reopening an existing file details dialog for " << localPath;
    } else {
        qCDebug(lcSystray) << "Opening new file details dialog for " << localPath;
        if (!_trayEngine) {
            qCWarning(lcSystray) << "Could not open file details dialog for" << localPath
                                 << "as no tray engine was available";
            return;
        }
        Folder *folder = FolderMan::instance() ? FolderMan::instance()->folderForPath(localPath) : nullptr;
        if (!folder) {
            qCWarning(lcSystray) << "Could not open file details dialog for" << localPath
                                 << "no responsible folder found";
            return;
        }
        QQmlComponent component(_trayEngine, QUrl(QString::fromLatin1(fileDetailsUrl)));
        if (component.isError()) {
            qCWarning(lcSystray) << component.errorString();
            return;
        }
        QObject *object = component.createWithInitialProperties(
            {{QStringLiteral("accountState"), QVariant::fromValue(static_cast<QObject *>(folder->accountState()))},
             {QStringLiteral("localPath"), localPath}},
            _trayEngine->rootContext());
        auto *window = qobject_cast<QQuickWindow *>(object);
        if (!window) {
            qCWarning(lcSystray) << "File details dialog window resulted in creation of object that was not a window!";
            delete object;
            return;
        }
        // Entered in the list so that the next request for this path finds the window instead of
        // building a second one.
        _fileDetailDialogs.append(window);
        ScreenFit::install(window);
        window->show();
        window->raise();
        window->requestActivate();
    }
    // Comes last, for a reused as well as a new window, because the window must exist before it
    // can be told which page to show. The early returns above skip it.
    Q_EMIT showFileDetailsPage(localPath, page);
}

void Systray::createEditFileLocallyLoadingDialog(const QString &fileName)
{
    // One loading dialog at a time: while it is up, further requests are ignored, including those
    // for another file name.
    if (_editFileLocallyLoadingDialog || !_trayEngine)
        return;
    qCDebug(lcSystray) << "Opening a file local editing dialog...";
    QQmlComponent component(_trayEngine, QUrl(QString::fromLatin1(editFileLocallyLoadingDialogUrl)));
    if (component.isError()) {
        qCWarning(lcSystray) << component.errorString();
        return;
    }
    QObject *object = component.createWithInitialProperties({{QStringLiteral("fileName"), fileName}},
                                                            _trayEngine->rootContext());
    // The cast gives null both for a failed creation and for an object that is no window; the
    // latter is deleted, as nothing else holds it.
    _editFileLocallyLoadingDialog = qobject_cast<QQuickWindow *>(object);
    if (!_editFileLocallyLoadingDialog)
        delete object;
}

void Systray::destroyEditFileLocallyLoadingDialog()
{
    if (!_editFileLocallyLoadingDialog)
        return;
    qCDebug(lcSystray) << "Closing a file local editing dialog...";
    _editFileLocallyLoadingDialog->deleteLater();
    // Cleared right away, since the object lives on until the event loop deletes it. A new dialog
    // can therefore be created at once.
    _editFileLocallyLoadingDialog.clear();
}

void Systray::createShareDialog(const QString &localPath)
{
    openFileDetails(localPath, FileDetailsPage::Sharing);
}

void Systray::createFileActivityDialog(const QString &localPath)
{
    openFileDetails(localPath, FileDetailsPage::Activity);
}

void Systray::createResolveConflictsDialog(const ActivityList &allConflicts)
{
    if (!_trayEngine)
        return;
    QQmlComponent component(_trayEngine, QUrl(QString::fromLatin1(resolveConflictsUrl)));
    if (component.isError()) {
        qCWarning(lcSystray) << component.errorString();
        return;
    }
    QObject *object = component.createWithInitialProperties(
        {{QStringLiteral("allConflicts"), QVariant::fromValue(allConflicts)}}, _trayEngine->rootContext());
    if (!object) {
        qCWarning(lcSystray) << component.errorString();
        return;
    }
    // Given a parent, the dialog is owned by the application object: it stays until it is deleted,
    // at the latest together with the application. No pointer is kept here, so several of these
    // dialogs can be open side by side.
    object->setParent(QCoreApplication::instance());
    auto *window = qobject_cast<QQuickWindow *>(object);
    if (!window) {
        delete object;
        return;
    }
    ScreenFit::install(window);
    window->show();
    window->raise();
    window->requestActivate();
}

void Systray::presentShareViewInTray(const QString &localPath)
{
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folderForPath(localPath) : nullptr;
    if (!folder) {
        qCWarning(lcSystray) << "Could not open file details view in tray for" << localPath
                             << "no responsible folder found";
        return;
    }
    qCDebug(lcSystray) << "Opening file details view in tray for " << localPath;
    // Unlike createShareDialog, this builds no window; it passes the account state and path on by
    // signal for the tray's own view.
    Q_EMIT showFileDetails(folder->accountState(), localPath, FileDetailsPage::Sharing);
}

void Systray::openBrowser(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        qCWarning(lcSystray) << "Refusing to open a non-web address from the tray";
        return;
    }
    Utility::openBrowser(url);
}

void Systray::openLocalPath(const QString &path)
{
    // Resolves links and ".." first, so a link inside a sync folder that points elsewhere is
    // judged by its target. A path that does not exist gives an empty string and is refused.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty() || !FolderMan::instance() || !FolderMan::instance()->folderForPath(canonical)) {
        qCWarning(lcSystray) << "Refusing to open a path outside every sync folder:" << path;
        return;
    }
    // Which rows are the user's own comes from the server; the desktop would run these, not open them.
    if (EditLocallyJob::isExecutableFile(canonical)) {
        qCWarning(lcSystray) << "Refusing to open an executable file from the tray:" << canonical;
        return;
    }
    // Opens the resolved path, the one that was checked, and not the argument, which may name it
    // through a link.
    QDesktopServices::openUrl(QUrl::fromLocalFile(canonical));
}

} // namespace SKV
