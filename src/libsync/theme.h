// SPDX-License-Identifier: GPL-2.0-or-later
// The product's identity and branding: names, version, addresses, presets of the setup wizard,
// icons, images and colours. One process-wide object, created on first use by instance() and
// never destroyed; the tray window's QML reads it as a singleton.
#pragma once

#include "syncresult.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <QUrl>
#include <QVariant>

class QPaintDevice;

namespace SKV {

// QML bindings do not follow properties marked CONSTANT, so a value that may change at run time
// needs a NOTIFY signal. The wizard presets announce changes from their setters, while the two
// palette properties pass on the application's own signal once one of them has been read. Apart
// from wizardUrlHint() and the destructor, the methods declared here are not virtual: a subclass
// that redeclares one is bypassed by calls through a Theme pointer.
class Theme : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool branded READ isBranded CONSTANT)
    Q_PROPERTY(QString appNameGUI READ appNameGUI CONSTANT)
    Q_PROPERTY(QString appName READ appName CONSTANT)
    Q_PROPERTY(QUrl stateOnlineImageSource READ stateOnlineImageSource CONSTANT)
    Q_PROPERTY(QUrl stateOfflineImageSource READ stateOfflineImageSource CONSTANT)
    Q_PROPERTY(QUrl statusOnlineImageSource READ statusOnlineImageSource CONSTANT)
    Q_PROPERTY(QUrl statusDoNotDisturbImageSource READ statusDoNotDisturbImageSource CONSTANT)
    Q_PROPERTY(QUrl statusAwayImageSource READ statusAwayImageSource CONSTANT)
    Q_PROPERTY(QUrl statusInvisibleImageSource READ statusInvisibleImageSource CONSTANT)
    Q_PROPERTY(QIcon folderDisabledIcon READ folderDisabledIcon CONSTANT)
    Q_PROPERTY(QIcon folderOfflineIcon READ folderOfflineIcon CONSTANT)
    Q_PROPERTY(QIcon applicationIcon READ applicationIcon CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString helpUrl READ helpUrl CONSTANT)
    Q_PROPERTY(QString conflictHelpUrl READ conflictHelpUrl CONSTANT)
    Q_PROPERTY(QString overrideServerUrl READ overrideServerUrl WRITE setOverrideServerUrl
                   NOTIFY overrideServerUrlChanged)
    Q_PROPERTY(bool forceOverrideServerUrl READ forceOverrideServerUrl WRITE
                   setForceOverrideServerUrl NOTIFY forceOverrideServerUrlChanged)
    Q_PROPERTY(bool isVfsEnabled READ isVfsEnabled WRITE setVfsEnabled NOTIFY vfsEnabledChanged)
    Q_PROPERTY(bool startLoginFlowAutomatically READ startLoginFlowAutomatically WRITE
                   setStartLoginFlowAutomatically NOTIFY startLoginFlowAutomaticallyChanged)
    Q_PROPERTY(QColor wizardHeaderTitleColor READ wizardHeaderTitleColor CONSTANT)
    Q_PROPERTY(QColor wizardHeaderBackgroundColor READ wizardHeaderBackgroundColor CONSTANT)
    Q_PROPERTY(QString updateCheckUrl READ updateCheckUrl CONSTANT)
    Q_PROPERTY(QColor defaultColor READ defaultColor CONSTANT)
    Q_PROPERTY(QPalette systemPalette READ systemPalette NOTIFY systemPaletteChanged)
    Q_PROPERTY(bool darkMode READ darkMode NOTIFY darkModeChanged)

public:
    // customMedia() maps each value to the base name of a PNG. A new value needs its own case
    // there, or the lookup returns an invalid QVariant.
    enum CustomMediaType {
        SKSetupTop = 0,
        SKSetupSide = 1,
        SKSetupBottom = 2,
        SKSetupResultTop = 3,
    };
    Q_ENUM(CustomMediaType)

    // What the login-name field of the setup wizard asks for.
    enum UserIDType {
        UserIDUserName = 0,
        UserIDEmail = 1,
        UserIDCustom = 2,
    };
    Q_ENUM(UserIDType)

    static Theme *instance();
    ~Theme() override;

    // Names, version, locations.
    QString appNameGUI() const;
    QString appName() const;
    bool isBranded() const;
    QString version() const;
    QString configFileName() const;
    QString defaultClientFolder() const;
    QString defaultServerFolder() const;
    QString quotaBaseFolder() const;
    QString helpUrl() const;
    QString conflictHelpUrl() const;
    QString updateCheckUrl() const;
    // Empty here; a subclass can override it to suggest an address in the wizard.
    virtual QString wizardUrlHint() const;
    QString wizardUrlPostfix() const;
    QString gitSHA1() const;
    QString enforcedLocale() const;

    // OAuth2 client of the desktop program; a deployment may replace both in the configuration.
    QString oauthClientId() const;
    QString oauthClientSecret() const;

    // Feature switches other parts consult.
    qint64 newBigFolderSizeLimit() const;
    bool singleSyncFolder() const;
    bool multiAccount() const;
    bool enableStaplingOCSP() const;
    bool forbidBadSSL() const;
    bool doNotUseProxy() const;
    bool forceSystemNetworkProxy() const;
    QString forceConfigAuthType() const;
    // Holds a UserIDType value as a plain int. The implementation returns 0, which is
    // UserIDUserName.
    int userIDType() const;
    QString customUserID() const;
    QString userIDHint() const;
    bool wizardHideExternalStorageConfirmationCheckbox() const;
    bool wizardHideFolderSizeLimitCheckbox() const;
    bool wizardSelectiveSyncDefaultNothing() const;
    bool linkSharing() const;
    bool userGroupSharing() const;
    bool showVirtualFilesOption() const;
    bool enforceVirtualFilesSyncFolder() const;

    QColor wizardHeaderTitleColor() const;
    QColor wizardHeaderBackgroundColor() const;
    QColor defaultColor() const;

    // Texts.
    QString statusHeaderText(SyncResult::Status status) const;
    QString about() const;
    QString aboutDetails() const;
    QString versionSwitchOutput() const;

    // Presets of the setup wizard.
    QString overrideServerUrl() const { return _overrideServerUrl; }
    bool forceOverrideServerUrl() const { return _forceOverrideServerUrl; }
    bool isVfsEnabled() const { return _isVfsEnabled; }
    bool startLoginFlowAutomatically() const { return _startLoginFlowAutomatically; }

    // Tray icon flavour.
    QString systrayIconFlavor(bool mono) const;
    // Emits its signal on each call, even when the value stays the same, unlike the setters of the
    // wizard presets.
    void setSystrayUseMonoIcons(bool mono);
    bool systrayUseMonoIcons() const { return _mono; }
    bool monoIconsAvailable() const;

    // Icons and images.
    QIcon themeIcon(const QString &name, bool sysTray = false) const;
    // The result does not depend on size or sysTray: it is the path of the coloured SVG, which can
    // be drawn at any size.
    QString themeImagePath(const QString &name, int size = -1, bool sysTray = false) const;
    QIcon applicationIcon() const;
    QIcon syncStateIcon(SyncResult::Status status, bool sysTray = false) const;
    QIcon folderDisabledIcon() const;
    QIcon folderOfflineIcon(bool sysTray = false) const;
    QUrl stateOnlineImageSource() const;
    QUrl stateOfflineImageSource() const;
    QUrl statusOnlineImageSource() const;
    QUrl statusDoNotDisturbImageSource() const;
    QUrl statusAwayImageSource() const;
    QUrl statusInvisibleImageSource() const;
    QUrl syncStatusOk() const;
    QUrl syncStatusError() const;
    QUrl syncStatusRunning() const;
    QUrl syncStatusPause() const;
    QUrl syncStatusWarning() const;
    QUrl folderOffline() const;
    // iconName must include its extension, for example "close.svg", whereas themeIcon() takes a
    // bare name and adds ".svg" itself.
    QIcon uiThemeIcon(const QString &iconName, bool uiHasDarkBg) const;

    static bool isHidpi(QPaintDevice *device = nullptr);
    static QString hidpiFileName(const QString &fileName, QPaintDevice *device = nullptr);
    // Takes a file name relative to the white or black theme folder, picks the folder by the
    // background's darkness and then applies the overload above, which expects a complete path.
    static QString hidpiFileName(const QString &iconName, const QColor &backgroundColor,
                                 QPaintDevice *device = nullptr);

    QPixmap wizardApplicationLogo() const;
    QPixmap wizardHeaderLogo() const;
    QPixmap wizardHeaderBanner() const;
    // A bitmap, the image's name when it cannot be loaded, or an invalid value when absent.
    QVariant customMedia(CustomMediaType type) const;

    // Colours.
    Q_INVOKABLE static double getColorDarkness(const QColor &color);
    Q_INVOKABLE static bool isDarkColor(const QColor &color);
    // Pass the colour actually behind the text; the overload without an argument assumes the
    // palette's Base colour.
    static QColor getBackgroundAwareLinkColor(const QColor &backgroundColor);
    static QColor getBackgroundAwareLinkColor();
    static QString replaceLinkColorString(const QString &linkString, const QColor &color);
    static QString replaceLinkColorStringBackgroundAware(const QString &linkString,
                                                         const QColor &backgroundColor);
    static QString replaceLinkColorStringBackgroundAware(const QString &linkString);
    // Here name is a complete file path, not a bare icon name as in themeIcon(). The result is not
    // cached and does not follow later palette changes, so callers rebuild it when the palette
    // changes.
    static QIcon createColorAwareIcon(const QString &name, const QPalette &palette);
    static QIcon createColorAwareIcon(const QString &name);
    static QPixmap createColorAwarePixmap(const QString &name, const QPalette &palette);
    static QPixmap createColorAwarePixmap(const QString &name);

    // This getter and darkMode() are not const because reading them also connects the palette
    // signals, if that has not happened yet.
    QPalette systemPalette();
    bool darkMode();

public Q_SLOTS:
    void setOverrideServerUrl(const QString &overrideServerUrl);
    void setForceOverrideServerUrl(bool forceOverride);
    void setVfsEnabled(bool enabled);
    void setStartLoginFlowAutomatically(bool startLoginFlowAuto);

Q_SIGNALS:
    void systrayUseMonoIconsChanged(bool mono);
    // Passed on from QGuiApplication::paletteChanged. Nothing is emitted until systemPalette() or
    // darkMode() has been called while a GUI application exists, so a C++ receiver should read one
    // of them when it connects.
    void systemPaletteChanged(const QPalette &palette);
    // Sent on each palette change, including one that leaves darkMode() as it was; receivers
    // should read the value again rather than toggle.
    void darkModeChanged();
    void overrideServerUrlChanged();
    void forceOverrideServerUrlChanged();
    void vfsEnabledChanged();
    void startLoginFlowAutomaticallyChanged();

protected:
    // Protected so that outside code goes through instance(), while subclasses can still construct
    // their base.
    Theme();

private:
    void connectToPaletteSignal();
    QUrl imagePathToUrl(const QString &imagePath) const;
    QIcon loadIconFromResources(const QString &name, const QString &flavor) const;

    // Affects only icons requested for the tray: themeIcon() reads it when sysTray is true.
    bool _mono = false;
    // Becomes true only after both palette connections are made, so an attempt without a GUI
    // application can be repeated.
    bool _paletteSignalsConnected = false;
    QString _overrideServerUrl;
    bool _isVfsEnabled = false;
    bool _startLoginFlowAutomatically = false;
    // Starts as true while the other preset flags start as false, so a first call of
    // setForceOverrideServerUrl(true) changes nothing and emits no signal.
    bool _forceOverrideServerUrl = true;
    // Keys join name and flavour, as in "state-ok,white", so both tray styles can be held side by
    // side. It is mutable because the const method themeIcon() fills it on demand; entries are not
    // removed, so a loaded icon stays the same for the life of the object.
    mutable QHash<QString, QIcon> _iconCache;
};

} // namespace SKV
