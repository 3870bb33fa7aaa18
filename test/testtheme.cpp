// SPDX-License-Identifier: GPL-2.0-or-later
#include "configfile.h"
#include "theme.h"
#include "testutils.h"
#include "vfs.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;

namespace {

// A black square: plain it stays black, inverted it turns white.
const QByteArray blackSquareSvg = "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'>"
                                  "<rect width='8' height='8' fill='#000000'/></svg>";

// Sets just the three roles that the colour tests vary; the other roles keep the values of a
// default palette.
QPalette paletteWith(const QColor &base, const QColor &window, const QColor &highlightedText)
{
    QPalette palette;
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::HighlightedText, highlightedText);
    return palette;
}

// Samples the middle of a 64x64 rendering, well away from the edges, where smoothing could blend
// the colours.
QRgb centre(const QIcon &icon, QIcon::State state)
{
    return icon.pixmap(QSize(64, 64), QIcon::Normal, state).toImage().pixel(32, 32);
}

} // namespace

// The tests share one Theme instance, and Qt Test runs them in the order of their declaration, so
// what one test sets is what the next one finds. Tests that switch the mono icons, the icon theme,
// the environment or the palette therefore set them back, whereas presetsSignalOnlyOnChange leaves
// its new presets in place. The temporary directory holds the configuration and the files the
// tests write.
class TestTheme : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // Both configuration directories are redirected before the first test asks for the theme,
        // so the settings of the machine do not leak into the expected values. The "etc" directory
        // is where oauthClientFromConfiguration later puts its file.
        QVERIFY(ConfigFile::setConfDir(_dir.filePath(QStringLiteral("conf"))));
        ConfigFile::setSystemConfigDir(_dir.filePath(QStringLiteral("etc")));
    }

    void fixedValues()
    {
        const Theme *theme = Theme::instance();
        // A second call has to return the same object; the other tests rely on this when they
        // change the theme and fetch it again.
        QCOMPARE(theme, Theme::instance());
        QCOMPARE(theme->appNameGUI(), QStringLiteral("Vantora"));
        QCOMPARE(theme->appName(), QStringLiteral("Vantora"));
        QVERIFY(theme->isBranded());
        QCOMPARE(theme->version(), QStringLiteral("3.9.0 (build 1)"));
        QCOMPARE(theme->configFileName(), QStringLiteral("Vantora.cfg"));
        QCOMPARE(theme->defaultClientFolder(), QStringLiteral("Vantora"));
        QCOMPARE(theme->newBigFolderSizeLimit(), qint64(500));
        QVERIFY(theme->helpUrl().startsWith(QStringLiteral("https://")));
        QVERIFY(theme->helpUrl().endsWith(QStringLiteral("/vantora/")));
        // The conflict page is appended directly to the help address, which is why the check above
        // insists on the trailing slash.
        QCOMPARE(theme->conflictHelpUrl(), theme->helpUrl() + QStringLiteral("conflicts.html"));
        QVERIFY(!theme->wizardUrlHint().isEmpty());
        QCOMPARE(theme->wizardHeaderBackgroundColor(), QColor(QStringLiteral("#2f2f86")));
        // Just the length of the built-in id and secret is compared. No system configuration file
        // has been written at this point, so nothing overrides them.
        QCOMPARE(theme->oauthClientId().size(), 64);
        QCOMPARE(theme->oauthClientSecret().size(), 64);
        QVERIFY(!theme->showVirtualFilesOption());
    }

    void oauthClientFromConfiguration()
    {
        // fixedValues has already read the built-in id from this same instance, so the test also
        // shows that a file written later is still picked up.
        QVERIFY(Test::writeFile(_dir.filePath(QStringLiteral("etc/Vantora.conf")),
                                "oauthClientId=deployment-id\n"));
        QCOMPARE(Theme::instance()->oauthClientId(), QStringLiteral("deployment-id"));
        // Without the removal the deployment id would remain in force for the tests that follow.
        QFile::remove(_dir.filePath(QStringLiteral("etc/Vantora.conf")));
    }

    void statusHeaderTexts_data()
    {
        // The status travels as a plain int, a type that Qt Test can store without any
        // registration; the test function casts it back to SyncResult::Status.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("undefined") << int(SyncResult::Undefined) << QStringLiteral("Status undefined");
        QTest::newRow("not yet started") << int(SyncResult::NotYetStarted) << QStringLiteral("Waiting to start sync");
        QTest::newRow("prepare") << int(SyncResult::SyncPrepare) << QStringLiteral("Preparing to sync");
        QTest::newRow("running") << int(SyncResult::SyncRunning) << QStringLiteral("Sync is running");
        QTest::newRow("aborting") << int(SyncResult::SyncAbortRequested) << QStringLiteral("Aborting \u2026");
        QTest::newRow("success") << int(SyncResult::Success) << QStringLiteral("Sync Success");
        QTest::newRow("problem") << int(SyncResult::Problem) << QStringLiteral("Sync Success, some files were ignored.");
        QTest::newRow("error") << int(SyncResult::Error) << QStringLiteral("Sync Error");
        QTest::newRow("setup error") << int(SyncResult::SetupError) << QStringLiteral("Setup Error");
        QTest::newRow("paused") << int(SyncResult::Paused) << QStringLiteral("Sync is paused");
    }

    void statusHeaderTexts()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        QCOMPARE(Theme::instance()->statusHeaderText(SyncResult::Status(status)), text);
    }

    // Works on the shared theme and needs the presets untouched: the first half sets each one to
    // the value it should already have, the second half changes it.
    void presetsSignalOnlyOnChange()
    {
        Theme *theme = Theme::instance();
        // Checks the starting values first; were they different, the calls below that are meant to
        // change nothing would emit signals.
        QCOMPARE(theme->forceOverrideServerUrl(), true);
        QCOMPARE(theme->overrideServerUrl(), QString());

        QSignalSpy url(theme, &Theme::overrideServerUrlChanged);
        QSignalSpy force(theme, &Theme::forceOverrideServerUrlChanged);
        QSignalSpy vfs(theme, &Theme::vfsEnabledChanged);
        QSignalSpy login(theme, &Theme::startLoginFlowAutomaticallyChanged);

        theme->setOverrideServerUrl(QString());
        theme->setForceOverrideServerUrl(true);
        theme->setVfsEnabled(false);
        theme->setStartLoginFlowAutomatically(false);
        // The sum is zero only if none of the four setters signalled, which also confirms that
        // virtual files and the automatic login flow start out as false.
        QCOMPARE(url.count() + force.count() + vfs.count() + login.count(), 0);

        theme->setOverrideServerUrl(QStringLiteral("https://cloud.example"));
        // The repeated address must not signal again, so the spy ends at 1 and not at 2.
        theme->setOverrideServerUrl(QStringLiteral("https://cloud.example"));
        theme->setForceOverrideServerUrl(false);
        theme->setVfsEnabled(true);
        theme->setStartLoginFlowAutomatically(true);
        QCOMPARE(url.count(), 1);
        QCOMPARE(force.count(), 1);
        QCOMPARE(vfs.count(), 1);
        QCOMPARE(login.count(), 1);
        // Reads through the meta-object by name, the way QML does, so the property has to be
        // declared under exactly this name.
        QCOMPARE(theme->property("overrideServerUrl").toString(), QStringLiteral("https://cloud.example"));

        // The mono flag always announces itself.
        QSignalSpy mono(theme, &Theme::systrayUseMonoIconsChanged);
        theme->setSystrayUseMonoIcons(false);
        // Both calls pass false, so the second one certainly changes nothing, and still two
        // signals are expected. This differs from the four presets above.
        theme->setSystrayUseMonoIcons(false);
        QCOMPARE(mono.count(), 2);
    }

    // Asks for the same icon name under both settings of the mono flag and tells the results apart
    // by QIcon::cacheKey(), which stays the same for copies of one icon and differs for icons
    // built separately.
    void iconsByFlavourAndCached()
    {
        Theme *theme = Theme::instance();
        QVERIFY(theme->monoIconsAvailable());
        theme->setSystrayUseMonoIcons(true);
        const QIcon white = theme->themeIcon(QStringLiteral("state-ok"), true);
        theme->setSystrayUseMonoIcons(false);
        const QIcon colored = theme->themeIcon(QStringLiteral("state-ok"), true);

        QVERIFY(!white.isNull());
        QVERIFY(!colored.isNull());
        QVERIFY(white.cacheKey() != colored.cacheKey());
        // The coloured icon must carry five ready-made sizes, with 256x256 among them.
        QCOMPARE(colored.availableSizes().size(), 5);
        QVERIFY(colored.availableSizes().contains(QSize(256, 256)));
        // Both stay cached under their own keys.
        QCOMPARE(theme->themeIcon(QStringLiteral("state-ok"), true).cacheKey(), colored.cacheKey());
        theme->setSystrayUseMonoIcons(true);
        // After the switch back to mono the very first icon must return, which proves that
        // building the coloured one did not push it out of the cache.
        QCOMPARE(theme->themeIcon(QStringLiteral("state-ok"), true).cacheKey(), white.cacheKey());
        theme->setSystrayUseMonoIcons(false);

        // The white flavour is drawn in white, the coloured one is not.
        const QImage whiteImage = white.pixmap(64).toImage();
        const QImage coloredImage = colored.pixmap(64).toImage();
        // The sample points depend on the drawings: (32, 5) must hit a painted part near the top
        // edge and (32, 32) the middle. A redesigned icon may need other points.
        QCOMPARE(whiteImage.pixelColor(32, 5), QColor(Qt::white));
        QVERIFY(coloredImage.pixelColor(32, 32) != QColor(Qt::white));
        QVERIFY(!theme->syncStateIcon(SyncResult::Error).isNull());
        QVERIFY(!theme->applicationIcon().isNull());
    }

    void desktopIconThemeWins()
    {
        // A desktop icon theme that knows "state-pause": the resources stay unused.
        const QString themes = _dir.filePath(QStringLiteral("icons"));
        // QIcon accepts a theme through its index.theme, and it looks for images just in the
        // directories listed there, so the entry has to match the folder of the image below.
        QVERIFY(Test::writeFile(themes + QStringLiteral("/desk/index.theme"),
                                "[Icon Theme]\nName=desk\nDirectories=16x16\n\n[16x16]\nSize=16\n"));
        QImage glyph(16, 16, QImage::Format_ARGB32);
        // Plain green serves as a marker: if the pixel read back is green, the image came from
        // this theme and not from the resources.
        glyph.fill(Qt::green);
        QVERIFY(QDir().mkpath(themes + QStringLiteral("/desk/16x16")));
        QVERIFY(glyph.save(themes + QStringLiteral("/desk/16x16/state-pause.png")));
        // The icon theme settings are global to the application, so the old ones are kept for the
        // tests that follow.
        const QStringList oldPaths = QIcon::themeSearchPaths();
        const QString oldTheme = QIcon::themeName();
        QIcon::setThemeSearchPaths({themes});
        QIcon::setThemeName(QStringLiteral("desk"));

        const QIcon icon = Theme::instance()->folderDisabledIcon();
        // Name and colour are read while the desk theme is still active, because a theme icon can
        // look up its files again once the theme changes.
        const QString name = icon.name();
        const QColor drawn = icon.pixmap(16).toImage().pixelColor(8, 8);
        // The old settings return before the comparisons, since a failing QCOMPARE leaves the
        // function at once and would otherwise carry the desk theme into later tests.
        QIcon::setThemeSearchPaths(oldPaths);
        QIcon::setThemeName(oldTheme);

        QCOMPARE(name, QStringLiteral("state-pause"));
        QCOMPARE(drawn, QColor(Qt::green));
    }

    void ubuntuRecoloursWhite()
    {
        // The variable has to be set before the icon is requested, as the recolouring depends on
        // the session named there.
        qputenv("DESKTOP_SESSION", "ubuntu");
        Theme *theme = Theme::instance();
        theme->setSystrayUseMonoIcons(true);
        const QIcon icon = theme->folderOfflineIcon(true);
        // The flag and the variable are reset before the check, so that a failure cannot pass them
        // on to the next test.
        theme->setSystrayUseMonoIcons(false);
        qunsetenv("DESKTOP_SESSION");

        const QImage image = icon.pixmap(64).toImage();
        // The same point is pure white in iconsByFlavourAndCached; under the ubuntu session it has
        // to be this light grey.
        QCOMPARE(image.pixelColor(32, 5), QColor(QStringLiteral("#dfdbd2")));
    }

    void imageSources()
    {
        const Theme *theme = Theme::instance();
        QCOMPARE(theme->stateOnlineImageSource(), QUrl(QStringLiteral("qrc:/client/theme/colored/state-ok.svg")));
        QCOMPARE(theme->statusDoNotDisturbImageSource(), QUrl(QStringLiteral("qrc:/client/theme/colored/user-status-dnd.svg")));
        QCOMPARE(theme->themeImagePath(QStringLiteral("state-sync"), 64, true), QStringLiteral(":/client/theme/colored/state-sync.svg"));
        // Every image the QML asks for is really there.
        for (const QUrl &url : {theme->stateOnlineImageSource(), theme->stateOfflineImageSource(),
                                theme->statusOnlineImageSource(), theme->statusDoNotDisturbImageSource(),
                                theme->statusAwayImageSource(), theme->statusInvisibleImageSource(),
                                theme->syncStatusError(), theme->syncStatusRunning(), theme->syncStatusPause(),
                                theme->syncStatusWarning(), theme->folderOffline()})
            QVERIFY2(QFile::exists(QLatin1Char(':') + url.path()), qPrintable(url.toString()));
        QVERIFY(!theme->customMedia(Theme::SKSetupTop).isValid());
        QVERIFY(!theme->wizardApplicationLogo().isNull());
        // The banner grows with the screen's density but never shrinks below its base size. At 96
        // dpi or less the factor is 1 and the size 750x78; at 192 dpi it is 2 and the size
        // 1500x156.
        const qreal scale = qMax<qreal>(1, QGuiApplication::primaryScreen()->logicalDotsPerInch() / 96);
        QCOMPARE(theme->wizardHeaderBanner().size(), QSize(750, 78) * scale);
    }

    void hidpiFileNames()
    {
        const QString plain = _dir.filePath(QStringLiteral("logo.png"));
        const QString dense = _dir.filePath(QStringLiteral("logo@2x.png"));
        QImage lowDensity(4, 4, QImage::Format_ARGB32);
        QImage highDensity(4, 4, QImage::Format_ARGB32);
        // Both images have 4x4 pixels; only the pixel ratio differs, so it alone decides whether
        // an @2x file is looked for.
        highDensity.setDevicePixelRatio(2);

        QCOMPARE(Theme::hidpiFileName(plain, &highDensity), plain); // no @2x file yet
        // The content is no image at all, since the existence of the file is enough for the choice
        // of name.
        QVERIFY(Test::writeFile(dense, "x"));
        QCOMPARE(Theme::hidpiFileName(plain, &highDensity), dense);
        // At ratio 1 the plain name is kept although the @2x file now exists.
        QCOMPARE(Theme::hidpiFileName(plain, &lowDensity), plain);
        const QString noDot = _dir.filePath(QStringLiteral("logo"));
        // "@2x" belongs in front of the suffix, so a name without a dot comes back unchanged.
        QCOMPARE(Theme::hidpiFileName(noDot, &highDensity), noDot);
        // This overload takes a background colour: black selects the white flavour and yields a
        // full resource path.
        QCOMPARE(Theme::hidpiFileName(QStringLiteral("state-ok.svg"), QColor(Qt::black), &lowDensity),
                 QStringLiteral(":/client/theme/white/state-ok.svg"));
    }

    void colorDarkness_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<double>("darkness");
        QTest::addColumn<bool>("dark");
        QTest::newRow("white") << QColor(Qt::white) << 0.0 << false;
        QTest::newRow("black") << QColor(Qt::black) << 1.0 << true;
        // The three channel weights add up to 1, so a grey depends on its level alone: 1 - 128/255
        // is about 0.498, which is just not dark.
        QTest::newRow("grey 128") << QColor(QStringLiteral("#808080")) << 1.0 - 128.0 / 255.0 << false;
        // The channels are 47, 47 and 134. Weighted they give 41.642 + 15.276 = 56.918, so the
        // darkness is about 0.777 and the colour counts as dark.
        QTest::newRow("product blue") << QColor(QStringLiteral("#2f2f86")) << 1.0 - (0.299 * 47 + 0.587 * 47 + 0.114 * 134) / 255.0 << true;
    }

    void colorDarkness()
    {
        QFETCH(QColor, color);
        QFETCH(double, darkness);
        QFETCH(bool, dark);
        // Uses an absolute tolerance because QCOMPARE compares doubles relative to their size,
        // which leaves no room for rounding against the 0.0 expected for white.
        QVERIFY(qAbs(Theme::getColorDarkness(color) - darkness) < 1e-9);
        QCOMPARE(Theme::isDarkColor(color), dark);
    }

    void linkColours()
    {
        const QString html = QStringLiteral("<a href='x'>x</a> and <a href='y'>y</a>");
        const QString red = Theme::replaceLinkColorString(html, QColor(Qt::red));
        QCOMPARE(red, QStringLiteral("<a style='color:#ff0000;' href='x'>x</a> and <a style='color:#ff0000;' href='y'>y</a>"));
        // Feeds in the text that is already red: the existing style has to be replaced in every
        // link, not joined by a second one.
        const QString blue = Theme::replaceLinkColorString(red, QColor(Qt::blue));
        QCOMPARE(blue, QStringLiteral("<a style='color:#0000ff;' href='x'>x</a> and <a style='color:#0000ff;' href='y'>y</a>"));
        QCOMPARE(Theme::getBackgroundAwareLinkColor(QColor(Qt::black)), QColor(QStringLiteral("#6193dc")));
    }

    // The same black square goes through a dark and a light palette. With a dark background and
    // white highlighted text it must turn white, and with the opposite palette it must stay black.
    void colorAwareIcons()
    {
        const QString svg = _dir.filePath(QStringLiteral("square.svg"));
        QVERIFY(Test::writeFile(svg, blackSquareSvg));
        const QRgb black = qRgb(0, 0, 0);
        const QRgb white = qRgb(255, 255, 255);

        const QIcon onDark = Theme::createColorAwareIcon(svg, paletteWith(Qt::black, Qt::black, Qt::white));
        // Off and On are checked separately because an icon can hold different pixmaps for the two
        // states.
        QCOMPARE(centre(onDark, QIcon::Off), white);
        QCOMPARE(centre(onDark, QIcon::On), white);
        const QIcon onLight = Theme::createColorAwareIcon(svg, paletteWith(Qt::white, Qt::white, Qt::black));
        QCOMPARE(centre(onLight, QIcon::Off), black);
        QCOMPARE(centre(onLight, QIcon::On), black);
    }

    void paletteForwarding()
    {
        Theme *theme = Theme::instance();
        // The palette belongs to the whole application, so it is kept here and put back at the
        // end.
        const QPalette original = QGuiApplication::palette();
        QSignalSpy palette(theme, &Theme::systemPaletteChanged);
        QSignalSpy dark(theme, &Theme::darkModeChanged);
        // Has to come before setPalette(); without the connection made here the change would not
        // reach the spies.
        theme->systemPalette(); // connects on first use

        QGuiApplication::setPalette(paletteWith(Qt::black, Qt::black, Qt::white));
        // The counts are read right after the change, with no event loop in between, so the theme
        // has to forward it synchronously and exactly once.
        QCOMPARE(palette.count(), 1);
        QCOMPARE(dark.count(), 1);
        QVERIFY(theme->darkMode());
        QCOMPARE(palette.first().first().value<QPalette>().color(QPalette::Window), QColor(Qt::black));
        // Put back only after the counts have been compared, because this is a palette change too
        // and would be forwarded like the first.
        QGuiApplication::setPalette(original);
    }

    void versionOutput()
    {
        const QStringList lines = Theme::instance()->versionSwitchOutput().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 7); // six lines, each ended by a line break
        QCOMPARE(lines.at(0), QStringLiteral("Vantora version 3.9.0 (build 1)"));
        QVERIFY2(QRegularExpression(QStringLiteral("^Git revision [0-9a-f]{40}$")).match(lines.at(1)).hasMatch(), qPrintable(lines.at(1)));
        QCOMPARE(lines.at(2), QStringLiteral("Using Qt %1, built against Qt %2").arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR)));
        // The expected plugin name is fixed, so this check passes only when the test runs on Qt's
        // offscreen platform.
        QCOMPARE(lines.at(3), QStringLiteral("Using Qt platform plugin 'offscreen'"));
        // Just the start of this line is fixed; the rest is left open.
        QVERIFY(lines.at(4).startsWith(QStringLiteral("Using '")));
        QCOMPARE(lines.at(5), QStringLiteral("Running on %1, %2").arg(QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture()));
        // The empty entry is what split() leaves behind the last line break, and it proves that
        // the sixth line is ended as well.
        QCOMPARE(lines.at(6), QString());
    }

    void aboutTexts()
    {
        // Takes the part before the first space, for example "Debian" from "Debian GNU/Linux 12",
        // because the version line is expected to name the system by that word alone.
        const QString firstWord = QSysInfo::prettyProductName().section(QLatin1Char(' '), 0, 0);
        const QString about = Theme::instance()->about();
        QVERIFY(about.startsWith(QStringLiteral("<p>Vantora Desktop Client</p><p>Version 3.9.0 (%1).").arg(firstWord)));
        // The mode is asked for at run time, as it depends on what the machine running the test
        // supports.
        QVERIFY(about.contains(QStringLiteral("Using virtual files plugin: %1").arg(Vfs::modeToString(bestAvailableVfsMode()))));
        // The system line says what it is.
        QVERIFY(about.endsWith(QStringLiteral("<p><small>Operating system: %1, kernel %2</small></p>")
                                   .arg(QSysInfo::prettyProductName(), QSysInfo::kernelVersion())));
        QVERIFY(Theme::instance()->aboutDetails().contains(QStringLiteral("This release was supplied by Brackwater.")));
    }
};

// Creates a full QApplication, which the pixmaps, palettes and screen queries above need.
QTEST_MAIN(TestTheme)
#include "testtheme.moc"
