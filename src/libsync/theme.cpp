// SPDX-License-Identifier: GPL-2.0-or-later
#include "theme.h"

#include "configfile.h"
#include "corvanetheme.h"
#include "productconstants.h"
#include "utility.h"
#include "vantoraversion.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPaintDevice>
#include <QRegularExpression>
#include <QScreen>
#include <QSslSocket>
#include <QSvgRenderer>
#include <QSysInfo>
#include <QTextStream>

#ifndef VANTORA_GIT_REVISION
// Applies when the build passes no revision of its own, so versionSwitchOutput() compiles either
// way.
#define VANTORA_GIT_REVISION "0000000000000000000000000000000000000000"
#endif

namespace SKV {

namespace {

// The leading colon addresses Qt's resource system rather than the disk; imagePathToUrl() uses
// that colon to tell the two apart.
const QString themeRoot = QStringLiteral(":/client/theme/");
const QString coloredFlavor = QStringLiteral("colored");
const QString whiteFlavor = QStringLiteral("white");
const QString blackFlavor = QStringLiteral("black");
// %1 is the flavour folder and %2 the icon name without extension, so flavour "white" and name
// "state-ok" give "white/state-ok.svg" below themeRoot.
const QString svgPathFormat = QStringLiteral("%1/%2.svg");
const QString hidpiInfix = QStringLiteral("@2x");
const QString conflictsPage = QStringLiteral("conflicts.html");

// Edge lengths in pixels. loadIconFromResources() renders the SVG once per entry, so adding a size
// costs one more bitmap in each cached icon.
constexpr int iconSizes[] = {16, 32, 64, 128, 256};
constexpr int colorAwareIconSize = 64;
// The two logo boxes are upper bounds: they go through QIcon::actualSize(), which may return a
// smaller size but not a larger one.
const QSize wizardLogoBox(200, 100);
const QSize wizardHeaderLogoBox(128, 64);
const QSize wizardHeaderBannerSize(750, 78);
// The logical DPI at which the wizard banner keeps its nominal size; higher values enlarge it in
// proportion.
constexpr qreal referenceDpi = 96.0;

// Ubuntu's tray draws white glyphs too bright on its panel; its own off-white looks native.
const QString ubuntuSession = QStringLiteral("ubuntu");
const QColor ubuntuTrayWhite(QStringLiteral("#dfdbd2"));

const QColor darkBackgroundLinkColor(QStringLiteral("#6193dc"));

const QString oauthClientIdKey = QStringLiteral("oauthClientId");
const QString oauthClientSecretKey = QStringLiteral("oauthClientSecret");

// Draws the whole SVG into a square of size by size pixels. The renderer is passed in so that one
// parsed file can serve several sizes.
QImage renderSvg(QSvgRenderer &renderer, int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    // A new QImage starts with undefined pixels; without this fill, the areas the SVG leaves
    // unpainted would show leftover memory.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

// Changes the image in place and touches only pixels that are exactly opaque white.
// Half-transparent edge pixels from antialiasing differ in alpha and keep their colour.
void recolorOpaqueWhite(QImage &image, const QColor &replacement)
{
    const QRgb white = qRgba(255, 255, 255, 255);
    const QRgb target = replacement.rgba();
    for (int y = 0; y < image.height(); ++y) {
        // Reading a row as QRgb needs a 32-bit format, which renderSvg() guarantees with
        // Format_ARGB32. An image in another depth would be misread here.
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (line[x] == white)
                line[x] = target;
        }
    }
}

} // namespace

// Creates the subclass CorvaneTheme on the first call and hands out the same pointer afterwards.
// The object has no parent and is not deleted here, so callers must not delete it either.
Theme *Theme::instance()
{
    static Theme *theme = nullptr;
    if (!theme) {
        theme = new CorvaneTheme;
        theme->_mono = false;
    }
    return theme;
}

Theme::Theme()
    : QObject(nullptr)
{
}

Theme::~Theme() = default;

QString Theme::appNameGUI() const
{
    return QString::fromLatin1(Product::appNameGUI);
}

// Several things are derived from this name: the configuration file name, the default local
// folder, the application icon's name and the first line of versionSwitchOutput(). Changing it
// changes them all.
QString Theme::appName() const
{
    return QString::fromLatin1(Product::appName);
}

// A product counts as branded when its display name differs from the family name, compared
// case-sensitively.
bool Theme::isBranded() const
{
    return appNameGUI() != QLatin1String(Product::familyName);
}

QString Theme::version() const
{
    return QString::fromLatin1(Version::full);
}

QString Theme::configFileName() const
{
    return appName() + QLatin1String(Product::configFileExtension);
}

QString Theme::defaultClientFolder() const
{
    return appName();
}

QString Theme::defaultServerFolder() const
{
    return QStringLiteral("/");
}

QString Theme::quotaBaseFolder() const
{
    return QStringLiteral("/");
}

QString Theme::helpUrl() const
{
    return QString::fromLatin1(Product::helpUrl);
}

// Builds on helpUrl() and stays empty when that is empty, so no bare page name is returned as a
// link. The slash is added only if missing: a base ending in "help" and one ending in "help/" both
// end in "help/conflicts.html".
QString Theme::conflictHelpUrl() const
{
    QString url = helpUrl();
    if (url.isEmpty())
        return QString();
    if (!url.endsWith(QLatin1Char('/')))
        url += QLatin1Char('/');
    return url + conflictsPage;
}

QString Theme::updateCheckUrl() const
{
    return QString::fromLatin1(Product::updateCheckUrl);
}

QString Theme::wizardUrlHint() const
{
    return QString();
}

QString Theme::wizardUrlPostfix() const
{
    return QString();
}

QString Theme::gitSHA1() const
{
    return QString();
}

QString Theme::enforcedLocale() const
{
    return QString();
}

// The configuration is asked first, with the built-in product constant passed along as the default
// value. oauthClientSecret() works the same way under its own key; the two belong together, so a
// deployment that replaces one should replace both.
QString Theme::oauthClientId() const
{
    return ConfigFile()
        .getValue(oauthClientIdKey, QString(), QString::fromLatin1(Product::oauthClientId))
        .toString();
}

QString Theme::oauthClientSecret() const
{
    return ConfigFile()
        .getValue(oauthClientSecretKey, QString(), QString::fromLatin1(Product::oauthClientSecret))
        .toString();
}

qint64 Theme::newBigFolderSizeLimit() const
{
    return Product::newBigFolderSizeLimitMb;
}

bool Theme::singleSyncFolder() const
{
    return false;
}

bool Theme::multiAccount() const
{
    return true;
}

bool Theme::enableStaplingOCSP() const
{
    return false;
}

bool Theme::forbidBadSSL() const
{
    return false;
}

bool Theme::doNotUseProxy() const
{
    return false;
}

bool Theme::forceSystemNetworkProxy() const
{
    return false;
}

QString Theme::forceConfigAuthType() const
{
    return QString();
}

int Theme::userIDType() const
{
    return 0;
}

QString Theme::customUserID() const
{
    return QString();
}

QString Theme::userIDHint() const
{
    return QString();
}

bool Theme::wizardHideExternalStorageConfirmationCheckbox() const
{
    return false;
}

bool Theme::wizardHideFolderSizeLimitCheckbox() const
{
    return false;
}

bool Theme::wizardSelectiveSyncDefaultNothing() const
{
    return false;
}

bool Theme::linkSharing() const
{
    return true;
}

bool Theme::userGroupSharing() const
{
    return true;
}

bool Theme::showVirtualFilesOption() const
{
    // The probe runs every time, whatever the configuration says.
    const bool cfApi = bestAvailableVfsMode() == Vfs::WindowsCfApi;
    // Either condition is enough: the experimental setting shows the option on any platform, while
    // an available Windows Cloud Files mode shows it without that setting.
    return ConfigFile().showExperimentalOptions() || cfApi;
}

bool Theme::enforceVirtualFilesSyncFolder() const
{
    return false;
}

QColor Theme::wizardHeaderTitleColor() const
{
    return QColor(QLatin1String(Product::wizardHeaderTitleColor));
}

// Shares its constant with defaultColor(), so the two change together. wizardHeaderBanner() fills
// its pixmap with this colour.
QColor Theme::wizardHeaderBackgroundColor() const
{
    return QColor(QLatin1String(Product::defaultColor));
}

QColor Theme::defaultColor() const
{
    return QColor(QLatin1String(Product::defaultColor));
}

// The switch has no default on purpose of use: a compiler that checks enum switches can then
// report a new Status without a text. A value outside the enum falls through to the empty string.
QString Theme::statusHeaderText(SyncResult::Status status) const
{
    switch (status) {
    case SyncResult::Undefined:
        return QCoreApplication::translate("theme", "Status undefined");
    case SyncResult::NotYetStarted:
        return QCoreApplication::translate("theme", "Waiting to start sync");
    case SyncResult::SyncPrepare:
        return QCoreApplication::translate("theme", "Preparing to sync");
    case SyncResult::SyncRunning:
        return QCoreApplication::translate("theme", "Sync is running");
    case SyncResult::SyncAbortRequested:
        return QCoreApplication::translate("theme", "Aborting …");
    case SyncResult::Success:
        return QCoreApplication::translate("theme", "Sync Success");
    case SyncResult::Problem:
        return QCoreApplication::translate("theme", "Sync Success, some files were ignored.");
    case SyncResult::Error:
        return QCoreApplication::translate("theme", "Sync Error");
    case SyncResult::SetupError:
        return QCoreApplication::translate("theme", "Setup Error");
    case SyncResult::Paused:
        return QCoreApplication::translate("theme", "Sync is paused");
    }
    return QString();
}

QString Theme::about() const
{
    const QString platform = Utility::platformName();
    // Keeps the first word of the platform name. Without a space indexOf() gives -1, and left()
    // with a negative length returns the whole string, so a one-word name survives intact.
    const QString osName = platform.left(platform.indexOf(QLatin1Char(' ')));

    QString text = tr("<p>%1 Desktop Client</p>").arg(appNameGUI());
    const QString versionText =
        QString::fromLatin1(Version::numbers) + QStringLiteral(" (%1)").arg(osName);
    // Passing both values to one arg() call substitutes them in a single pass, so a percent
    // sequence inside the version or the address is not taken for a placeholder.
    text += tr("<p>Version %1. For more information please click <a href='%2'>here</a>.</p>")
                .arg(versionText, helpUrl());
    text += tr("<p><small>Using virtual files plugin: %1</small></p>")
                .arg(Vfs::modeToString(bestAvailableVfsMode()));
    // These two strings come from the operating system and go into rich text, so they are escaped
    // to keep characters such as "<" or "&" from being read as markup.
    text += tr("<p><small>Operating system: %1, kernel %2</small></p>")
                .arg(QSysInfo::prettyProductName().toHtmlEscaped(), QSysInfo::kernelVersion().toHtmlEscaped());
    return text;
}

// Shows the full version string, whereas about() shows the numeric version followed by the
// operating system's name in brackets.
QString Theme::aboutDetails() const
{
    QString text =
        tr("<p>Version %1. For more information please click <a href='%2'>here</a>.</p>")
            .arg(version(), helpUrl());
    text += tr("<p>This release was supplied by %1.</p>").arg(QLatin1String(Product::vendor));
    text += gitSHA1();
    return text;
}

// Builds plain, untranslated text with one fact per line, in contrast to the HTML of about().
QString Theme::versionSwitchOutput() const
{
    QString output;
    QTextStream stream(&output);
    stream << appName() << " version " << version() << '\n';
    stream << "Git revision " << VANTORA_GIT_REVISION << '\n';
    // qVersion() reports the Qt library loaded at run time and QT_VERSION_STR the headers used at
    // build time; the two can differ when Qt is linked dynamically.
    stream << "Using Qt " << qVersion() << ", built against Qt " << QT_VERSION_STR << '\n';
    // The name is empty while no QGuiApplication exists, for example in a console-only run, and
    // the line is then left out.
    const QString platformPlugin = QGuiApplication::platformName();
    if (!platformPlugin.isEmpty())
        stream << "Using Qt platform plugin '" << platformPlugin << "'" << '\n';
    stream << "Using '" << QSslSocket::sslLibraryVersionString() << "'" << '\n';
    stream << "Running on " << Utility::platformName() << ", " << QSysInfo::currentCpuArchitecture()
           << '\n';
    stream.flush();
    return output;
}

// Setting the value already held does nothing, which keeps two-way QML bindings from triggering
// each other without end. The other three preset setters follow the same pattern.
void Theme::setOverrideServerUrl(const QString &overrideServerUrl)
{
    if (_overrideServerUrl == overrideServerUrl)
        return;
    // Stored before the signal goes out, so a handler that reads overrideServerUrl() already sees
    // the new value.
    _overrideServerUrl = overrideServerUrl;
    Q_EMIT overrideServerUrlChanged();
}

void Theme::setForceOverrideServerUrl(bool forceOverride)
{
    if (_forceOverrideServerUrl == forceOverride)
        return;
    _forceOverrideServerUrl = forceOverride;
    Q_EMIT forceOverrideServerUrlChanged();
}

void Theme::setVfsEnabled(bool enabled)
{
    if (_isVfsEnabled == enabled)
        return;
    _isVfsEnabled = enabled;
    Q_EMIT vfsEnabledChanged();
}

void Theme::setStartLoginFlowAutomatically(bool startLoginFlowAuto)
{
    if (_startLoginFlowAutomatically == startLoginFlowAuto)
        return;
    _startLoginFlowAutomatically = startLoginFlowAuto;
    Q_EMIT startLoginFlowAutomaticallyChanged();
}

// Returns the resource folder to take tray icons from. Monochrome icons must contrast with the
// tray: white on a dark one, black otherwise. The tray is queried on each monochrome call, so the
// answer can change while the program runs.
QString Theme::systrayIconFlavor(bool mono) const
{
    if (!mono)
        return coloredFlavor;
    return Utility::hasDarkSystray() ? whiteFlavor : blackFlavor;
}

// The icon cache needs no clearing here, because its keys contain the flavour: the next
// themeIcon() call for the tray looks under a different key. Receivers must fetch their icons
// again on the signal.
void Theme::setSystrayUseMonoIcons(bool mono)
{
    _mono = mono;
    Q_EMIT systrayUseMonoIconsChanged(mono);
}

// Tests only the folder that suits the present tray, white or black, and not whether each icon is
// in it.
bool Theme::monoIconsAvailable() const
{
    return QDir(themeRoot + systrayIconFlavor(true) + QLatin1Char('/')).exists();
}

// Looks in the cache, then in the desktop's icon theme, then in the bundled SVGs. Only tray icons
// follow the monochrome setting; all others are coloured.
QIcon Theme::themeIcon(const QString &name, bool sysTray) const
{
    const QString flavor = sysTray ? systrayIconFlavor(_mono) : coloredFlavor;
    const QString key = name + QLatin1Char(',') + flavor;
    // operator[] inserts a null icon for an unknown key, and null means "not loaded yet" below.
    // The reference stays valid because nothing called before the assignment touches _iconCache;
    // an insertion in between could rehash the table and leave it dangling.
    QIcon &cached = _iconCache[key];
    if (!cached.isNull())
        return cached;

    // A desktop theme icon of the same name wins over the bundled one, and the flavour then has no
    // effect on the picture.
    if (QIcon::hasThemeIcon(name)) {
        cached = QIcon::fromTheme(name);
        return cached;
    }
    cached = loadIconFromResources(name, flavor);
    return cached;
}

// Parses the SVG once and stores a bitmap for each entry of iconSizes, so Qt can pick a close
// match instead of scaling one image. It does not consult the cache; themeIcon() does that.
QIcon Theme::loadIconFromResources(const QString &name, const QString &flavor) const
{
    QSvgRenderer renderer(themeRoot + svgPathFormat.arg(flavor, name));
    const bool ubuntu = qEnvironmentVariable("DESKTOP_SESSION") == ubuntuSession;
    QIcon icon;
    for (const int size : iconSizes) {
        QImage image = renderSvg(renderer, size);
        if (ubuntu)
            recolorOpaqueWhite(image, ubuntuTrayWhite);
        const QPixmap pixmap = QPixmap::fromImage(image);
        if (pixmap.isNull())
            continue;
        icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    }
    return icon;
}

QString Theme::themeImagePath(const QString &name, int size, bool sysTray) const
{
    Q_UNUSED(size)
    Q_UNUSED(sysTray)
    return themeRoot + svgPathFormat.arg(coloredFlavor, name);
}

QIcon Theme::applicationIcon() const
{
    return themeIcon(appName() + QStringLiteral("-icon"), false);
}

// Reduces the ten states to five pictures, so several share one: Undefined looks like Problem, and
// an abort request looks like Paused. Use statusHeaderText() where the exact state matters.
QIcon Theme::syncStateIcon(SyncResult::Status status, bool sysTray) const
{
    QString name;
    switch (status) {
    case SyncResult::Undefined:
    case SyncResult::Problem:
        name = QStringLiteral("state-warning");
        break;
    case SyncResult::NotYetStarted:
    case SyncResult::SyncRunning:
        name = QStringLiteral("state-sync");
        break;
    // Preparation already shows the "ok" picture; the "sync" picture stands for waiting and
    // running.
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
        name = QStringLiteral("state-ok");
        break;
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        name = QStringLiteral("state-pause");
        break;
    case SyncResult::Error:
    case SyncResult::SetupError:
    // Unlike statusHeaderText(), an unknown value is handled here too and shows the error picture,
    // so the icon name is not left empty.
    default:
        name = QStringLiteral("state-error");
        break;
    }
    return themeIcon(name, sysTray);
}

QIcon Theme::folderDisabledIcon() const
{
    return themeIcon(QStringLiteral("state-pause"), false);
}

QIcon Theme::folderOfflineIcon(bool sysTray) const
{
    return themeIcon(QStringLiteral("state-offline"), sysTray);
}

// QML loads images by URL, where a resource path needs the qrc scheme instead of the colon.
// Dropping the first character turns ":/client/theme/colored/state-ok.svg" into
// "qrc:/client/theme/colored/state-ok.svg"; any other path becomes a file URL.
QUrl Theme::imagePathToUrl(const QString &imagePath) const
{
    if (!imagePath.startsWith(QLatin1Char(':')))
        return QUrl::fromLocalFile(imagePath);
    QUrl url;
    url.setScheme(QStringLiteral("qrc"));
    url.setPath(imagePath.mid(1));
    return url;
}

QUrl Theme::stateOnlineImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-ok")));
}

QUrl Theme::stateOfflineImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-offline")));
}

QUrl Theme::statusOnlineImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-online")));
}

QUrl Theme::statusDoNotDisturbImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-dnd")));
}

QUrl Theme::statusAwayImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-away")));
}

QUrl Theme::statusInvisibleImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-invisible")));
}

QUrl Theme::syncStatusOk() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-ok")));
}

QUrl Theme::syncStatusError() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-error")));
}

QUrl Theme::syncStatusRunning() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-sync")));
}

QUrl Theme::syncStatusPause() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-pause")));
}

QUrl Theme::syncStatusWarning() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-warning")));
}

QUrl Theme::folderOffline() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-offline")));
}

// The flavour names the colour of the glyph, not of the background, hence white for a dark
// surface. The icon is read anew on each call.
QIcon Theme::uiThemeIcon(const QString &iconName, bool uiHasDarkBg) const
{
    const QString flavor = uiHasDarkBg ? whiteFlavor : blackFlavor;
    return QIcon(QPixmap(themeRoot + flavor + QLatin1Char('/') + iconName));
}

// Prefers the pixel ratio of the given device, which matters with screens of mixed density.
// Without a device the primary screen decides, and without any screen the answer is false.
bool Theme::isHidpi(QPaintDevice *device)
{
    if (device)
        return device->devicePixelRatioF() > 1;
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen && screen->devicePixelRatio() > 1;
}

QString Theme::hidpiFileName(const QString &fileName, QPaintDevice *device)
{
    if (!isHidpi(device))
        return fileName;
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    // Without a dot there is no extension to insert the infix in front of.
    if (dot < 0)
        return fileName;
    const QString highDensity = fileName.left(dot) + hidpiInfix + fileName.mid(dot);
    return QFile::exists(highDensity) ? highDensity : fileName;
}

QString Theme::hidpiFileName(const QString &iconName, const QColor &backgroundColor,
                             QPaintDevice *device)
{
    const QString flavor = isDarkColor(backgroundColor) ? whiteFlavor : blackFlavor;
    return hidpiFileName(themeRoot + flavor + QLatin1Char('/') + iconName, device);
}

QPixmap Theme::wizardApplicationLogo() const
{
    const QIcon logo(themeRoot + svgPathFormat.arg(coloredFlavor, QStringLiteral("wizard_logo")));
    // On a dense primary screen the box grows from 200 by 100 to 400 by 200 pixels, giving the
    // logo enough detail.
    const QSize box = isHidpi() ? wizardLogoBox * 2 : wizardLogoBox;
    return logo.pixmap(logo.actualSize(box));
}

QPixmap Theme::wizardHeaderLogo() const
{
    const QIcon logo(themeRoot + svgPathFormat.arg(coloredFlavor, QStringLiteral("wizard_logo")));
    return logo.pixmap(logo.actualSize(wizardHeaderLogoBox));
}

// A plain coloured strip that grows with the primary screen's logical DPI: at 144 the factor is
// 1.5 and 750 by 78 becomes 1125 by 117.
QPixmap Theme::wizardHeaderBanner() const
{
    QSize size = wizardHeaderBannerSize;
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const qreal factor = screen->logicalDotsPerInch() / referenceDpi;
        // Below the reference DPI the banner keeps its nominal size rather than shrinking.
        if (factor > 1)
            size *= factor;
    }
    QPixmap banner(size);
    banner.fill(wizardHeaderBackgroundColor());
    return banner;
}

// The result has three forms, so callers must check the type held by the QVariant before using it
// as a pixmap.
QVariant Theme::customMedia(CustomMediaType type) const
{
    QString name;
    switch (type) {
    case SKSetupTop:
        name = QStringLiteral("sKSetupTop");
        break;
    case SKSetupSide:
        name = QStringLiteral("sKSetupSide");
        break;
    case SKSetupBottom:
        name = QStringLiteral("sKSetupBottom");
        break;
    case SKSetupResultTop:
        name = QStringLiteral("sKSetupResultTop");
        break;
    }
    const QString path = themeRoot + coloredFlavor + QLatin1Char('/') + name + QStringLiteral(".png");
    // The name is still empty when type matches no enumerator, and this check then ends the lookup
    // before a file is opened.
    if (name.isEmpty() || !QFile::exists(path))
        return QVariant();
    const QPixmap pixmap(path);
    // The file exists but could not be decoded; its base name is returned as a string in place of
    // the picture.
    if (pixmap.isNull())
        return name;
    return pixmap;
}

// Runs from 0.0 for white to 1.0 for black. Green weighs most because the eye is most sensitive to
// it; alpha is ignored.
double Theme::getColorDarkness(const QColor &color)
{
    // Perceived luminance, ITU-R BT.601 weights.
    const double luminance = 0.299 * color.red() + 0.587 * color.green() + 0.114 * color.blue();
    return 1.0 - luminance / 255.0;
}

// The threshold is exclusive. Grey 127 has a darkness of about 0.502 and counts as dark, while
// grey 128 has about 0.498 and counts as light.
bool Theme::isDarkColor(const QColor &color)
{
    return getColorDarkness(color) > 0.5;
}

// The palette's link colour is used only on light backgrounds; dark ones get a fixed light blue,
// which does not depend on the palette.
QColor Theme::getBackgroundAwareLinkColor(const QColor &backgroundColor)
{
    if (isDarkColor(backgroundColor))
        return darkBackgroundLinkColor;
    return QGuiApplication::palette().color(QPalette::Link);
}

QColor Theme::getBackgroundAwareLinkColor()
{
    return getBackgroundAwareLinkColor(QGuiApplication::palette().color(QPalette::Base));
}

// Rewrites the opening of each matching anchor and leaves the rest of the text alone. Matching is
// literal and case-sensitive: a tag with another attribute before href is not recoloured.
QString Theme::replaceLinkColorString(const QString &linkString, const QColor &color)
{
    // The second alternative matches what this function itself writes, so text can be recoloured
    // after a palette change without stacking style attributes. Changing the replacement below
    // means changing this pattern with it.
    static const QRegularExpression anchor(
        QStringLiteral("(<a href|<a style='color:#([a-zA-Z0-9]{6});' href)"));
    QString result = linkString;
    // name() yields "#" and six hex digits, the form the pattern expects on a later pass. For
    // black, "<a href" becomes "<a style='color:#000000;' href".
    result.replace(anchor, QStringLiteral("<a style='color:%1;' href").arg(color.name()));
    return result;
}

QString Theme::replaceLinkColorStringBackgroundAware(const QString &linkString,
                                                     const QColor &backgroundColor)
{
    return replaceLinkColorString(linkString, getBackgroundAwareLinkColor(backgroundColor));
}

QString Theme::replaceLinkColorStringBackgroundAware(const QString &linkString)
{
    return replaceLinkColorStringBackgroundAware(linkString,
                                                 QGuiApplication::palette().color(QPalette::Base));
}

// Expects a dark drawing and pairs it with its inverse: the Off pixmap must stand out on the Base
// background, the On pixmap must match the text of a selected row.
QIcon Theme::createColorAwareIcon(const QString &name, const QPalette &palette)
{
    QSvgRenderer renderer(name);
    const QImage plain = renderSvg(renderer, colorAwareIconSize);
    QImage inverted = plain;
    // InvertRgb leaves alpha alone, so the shape and its transparent surroundings stay as drawn.
    inverted.invertPixels(QImage::InvertRgb);

    QIcon icon;
    const bool darkBase = isDarkColor(palette.color(QPalette::Base));
    icon.addPixmap(QPixmap::fromImage(darkBase ? inverted : plain), QIcon::Normal, QIcon::Off);
    // The choice is reversed compared with the line for Off, because HighlightedText is a
    // foreground colour: dark text calls for the dark, plain glyph, and light text for the
    // inverted one.
    const bool darkHighlightedText = isDarkColor(palette.color(QPalette::HighlightedText));
    icon.addPixmap(QPixmap::fromImage(darkHighlightedText ? plain : inverted), QIcon::Normal,
                   QIcon::On);
    return icon;
}

QIcon Theme::createColorAwareIcon(const QString &name)
{
    return createColorAwareIcon(name, QGuiApplication::palette());
}

// Loads the image at its own size and offers no separate selected variant, unlike
// createColorAwareIcon(). A file that cannot be loaded yields a null pixmap.
QPixmap Theme::createColorAwarePixmap(const QString &name, const QPalette &palette)
{
    QImage image(name);
    if (isDarkColor(palette.color(QPalette::Base)))
        image.invertPixels(QImage::InvertRgb);
    return QPixmap::fromImage(image);
}

QPixmap Theme::createColorAwarePixmap(const QString &name)
{
    return createColorAwarePixmap(name, QGuiApplication::palette());
}

QPalette Theme::systemPalette()
{
    connectToPaletteSignal();
    return QGuiApplication::palette();
}

// Judges by the Window colour, while the link and icon helpers go by Base; a palette in which the
// two differ strongly can give different answers.
bool Theme::darkMode()
{
    connectToPaletteSignal();
    return isDarkColor(QGuiApplication::palette().color(QPalette::Window));
}

// Called by the palette getters rather than the constructor, because the Theme may be created
// before the application object whose signal it needs.
void Theme::connectToPaletteSignal()
{
    if (_paletteSignalsConnected)
        return;
    // The cast gives null both before any application exists and in a program running a plain
    // QCoreApplication. The flag then stays false, so the next read tries again.
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    connect(app, &QGuiApplication::paletteChanged, this, &Theme::systemPaletteChanged);
    // The slot signal takes no argument, so Qt drops the palette that paletteChanged carries.
    connect(app, &QGuiApplication::paletteChanged, this, &Theme::darkModeChanged);
    // Without this flag each later read would add another pair of connections, and one palette
    // change would be announced several times.
    _paletteSignalsConnected = true;
}

} // namespace SKV
