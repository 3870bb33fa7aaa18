// SPDX-License-Identifier: GPL-2.0-or-later
// The tray icon with its tooltip and context menu, the tray's QML engine set-up, the QML windows
// built from it and desktop notifications. One process-wide object without parent; the tray
// controller owns the engine and hands it over.
#pragma once

#include "activity.h"

#include <QMenu>
#include <QNetworkDiskCache>
#include <QQmlApplicationEngine>
#include <QPointer>
#include <QQmlNetworkAccessManagerFactory>
#include <QQuickWindow>
#include <QRect>
#include <QSet>
#include <QSharedPointer>
#include <QSystemTrayIcon>
#include <QVector>

#include <chrono>
#include <functional>

class QAction;
class QQuickWindow;
class QWindow;
class QScreen;

namespace SKV {

class AccountState;
class Activity;

// Gives the QML engine network access managers that decorate requests as the program does and
// keep remote images in a private disk cache.
class AccessManagerFactory : public QQmlNetworkAccessManagerFactory
{
public:
    QNetworkAccessManager *create(QObject *parent) override;
    // The cache folder, created private (it holds previews of the user's files).
    static QString cacheDirectory();
};

class Systray : public QSystemTrayIcon
{
    Q_OBJECT
    Q_PROPERTY(QString windowTitle READ windowTitle CONSTANT)
    Q_PROPERTY(bool useNormalWindow READ useNormalWindow CONSTANT)
    Q_PROPERTY(bool syncIsPaused READ syncIsPaused WRITE setSyncIsPaused NOTIFY syncIsPausedChanged)
    Q_PROPERTY(bool isOpen READ isOpen WRITE setIsOpen NOTIFY isOpenChanged)
    Q_PROPERTY(bool enableAddAccount READ enableAddAccount CONSTANT)

public:
    enum class TaskBarPosition { Bottom, Left, Top, Right };
    Q_ENUM(TaskBarPosition)
    enum class NotificationPosition { Default, TopLeft, TopRight, BottomLeft, BottomRight };
    Q_ENUM(NotificationPosition)
    enum class WindowPosition { Default, Center };
    Q_ENUM(WindowPosition)
    enum class FileDetailsPage { Activity, Sharing };
    Q_ENUM(FileDetailsPage)

    static Systray *instance();

    // What the placement reads of the desktop: the full screen rectangle, the icon's geometry
    // (invalid when the tray host reports none) and the mouse cursor.
    struct Desktop
    {
        QRect screen;
        QRect iconGeometry;
        QPoint cursor;
    };
    // The screen under the cursor (else the primary one), the icon and the cursor now.
    Desktop currentDesktop() const;
    static QPoint computeWindowPosition(const Desktop &desktop, int width, int height);
    static QPoint computeNotificationPosition(const Desktop &desktop, int width, int height, int spacing,
                                              NotificationPosition position);

    // The two sync entries of the context menu for the folders' pause flags.
    struct SyncEntries
    {
        QString pauseText;
        QString resumeText;
        bool pauseVisible = false;
        bool resumeVisible = false;
    };
    static SyncEntries syncEntries(const QVector<bool> &folderPaused);

    void setTrayEngine(QQmlApplicationEngine *engine);
    QQmlApplicationEngine *trayEngine() const { return _trayEngine; }
    void create();
    QQuickWindow *trayWindow() const { return _trayWindow.data(); }
    QMenu *contextMenuForTests() const { return _contextMenu; }
    QQuickWindow *editFileLocallyLoadingDialog() const { return _editFileLocallyLoadingDialog.data(); }

    QString windowTitle() const;
    bool useNormalWindow() const;
    bool syncIsPaused() const;
    bool isOpen() const { return _isOpen; }
    bool enableAddAccount() const { return true; }

    // Without a notification service the message becomes a tray balloon; tests replace it.
    using BalloonHook = std::function<void(const QString &title, const QString &message, int msecs)>;
    void setBalloonHook(BalloonHook hook) { _balloonHook = std::move(hook); }
    using BalloonCloseHook = std::function<void()>;
    void setBalloonCloseHook(BalloonCloseHook hook) { _balloonCloseHook = std::move(hook); }
    static constexpr std::chrono::milliseconds balloonTimeout{10000};
    // The notification service's capabilities are asked once; tests ask again after they
    // started their own service.
    void queryNotificationCapabilities();

    void showMessage(const QString &title, const QString &message, MessageIcon icon = Information);
    // Closes the fallback balloon while it still shows that message: what it told of is over.
    void closeMessage(const QString &title, const QString &message);
    void setToolTip(const QString &tip);

    // True when an open file-details window was raised.
    bool raiseDialogs();

    // The folders' pause flags in alias order; empty while no folder is loaded.
    QVector<bool> folderPausedFlags() const;
    // Emits syncIsPausedChanged when the flag derived from the folders changed since the last call.
    void notePausedFlag();

Q_SIGNALS:
    void openAccountWizard();
    void openSettings();
    void openHelp();
    void shutdown();
    void showFileDetailsPage(const QString &fileLocalPath, SKV::Systray::FileDetailsPage page);
    void showFileDetails(SKV::AccountState *accountState, const QString &localPath,
                         SKV::Systray::FileDetailsPage fileDetailsPage);
    void showErrorMessageDialog(const QString &error);
    void syncIsPausedChanged();
    void isOpenChanged();
    void notificationCapabilitiesKnown();

public Q_SLOTS:
    void showWindow(SKV::Systray::WindowPosition position = WindowPosition::Default);
    void hideWindow();
    void setIsOpen(bool isOpen);
    void setSyncIsPaused(bool paused);
    void slotPauseAllFolders();
    void slotUnpauseAllFolders();
    void forceWindowInit(QQuickWindow *window) const;
    void positionWindowAtTray(QQuickWindow *window) const;
    void positionWindowAtScreenCenter(QQuickWindow *window) const;
    void positionNotificationWindow(QQuickWindow *window) const;
    void destroyDialog(QQuickWindow *window) const;
    // Nothing happens while a loading dialog is shown, or when none is to close.
    void createEditFileLocallyLoadingDialog(const QString &fileName);
    void destroyEditFileLocallyLoadingDialog();
    void createShareDialog(const QString &localPath);
    void createFileActivityDialog(const QString &localPath);
    void createResolveConflictsDialog(const SKV::ActivityList &allConflicts);
    void presentShareViewInTray(const QString &localPath);
    void showParleyMessage(const QString &title, const QString &message, const QString &replyTo,
                           const QString &token, SKV::AccountState *accountState);
    // One dialog per call: a call already shown is not shown again.
    void createCallDialog(const SKV::Activity &callNotification, SKV::AccountState *accountState);
    void slotCurrentUserChanged();
    // QML opens nothing by itself: web pages only over http(s), local paths only inside a sync folder.
    void openBrowser(const QUrl &url);
    void openLocalPath(const QString &path);

private:
    Systray();
    void setupContextMenu();
    void updateSyncEntries();
    void setFoldersPaused(bool paused);
    QScreen *currentScreen() const;
    bool raiseFileDetailDialogs(const QString &localPath);
    void openFileDetails(const QString &localPath, FileDetailsPage page);

    bool _isOpen = false;
    bool _lastPaused = false;
    QPointer<QQmlApplicationEngine> _trayEngine;
    QPointer<QMenu> _contextMenu;
    QAction *_pauseAction = nullptr;
    QAction *_resumeAction = nullptr;
    QSharedPointer<QQuickWindow> _trayWindow;
    AccessManagerFactory _accessManagerFactory;
    QVector<QPointer<QQuickWindow>> _fileDetailDialogs;
    QPointer<QQuickWindow> _editFileLocallyLoadingDialog;
    BalloonHook _balloonHook;
    BalloonCloseHook _balloonCloseHook;
    // The balloon on screen; the counter tells a later balloon from the one a time-out was for.
    QString _balloonTitle;
    QString _balloonMessage;
    bool _balloonShown = false;
    quint64 _balloonCount = 0;
    bool _bodyMarkup = false;
    QSet<qint64> _callsAlreadyNotified;
};

} // namespace SKV
