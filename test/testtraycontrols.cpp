// SPDX-License-Identifier: GPL-2.0-or-later
// The tray's QML style and its shared controls, rendered light and dark, and the theme icons
// that the tray's QML files and models name.
#include "trayaccount.h"
#include "screenshot.h"
#include "theme.h"
#include "trayqml.h"

#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// Shared by the guard's allowance and its counts in plainTextLabelRefusesRichText(), so both look
// for the same message.
const QRegularExpression plainTextWarning(QStringLiteral("this label was set to a non-plain text format"));

QPalette darkPalette()
{
    const QColor text(0xee, 0xee, 0xee);
    // This constructor takes the button and the window colour and derives the other roles from
    // them. The calls below then replace the roles that need an exact value, so they have to come
    // after it.
    QPalette palette(QColor(0x3c, 0x3c, 0x3c), QColor(0x2b, 0x2b, 0x2b));
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::ToolTipBase, QColor(0x45, 0x45, 0x45));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    return palette;
}

// Icon file names the tray's QML files and models name, from their sources.
QStringList themeIconsInSources()
{
    static const QRegularExpression resource(QStringLiteral(R"(client/theme/([\w/.-]+\.svg))"));
    // The character class has no slash, so the capture ends at the file name and a colour after it
    // is left out: "svgimage-custom-color/send.svg/" yields "send.svg", which is listed as
    // "black/send.svg".
    static const QRegularExpression recoloured(QStringLiteral(R"(svgimage-custom-color/([\w.-]+\.svg))"));
    QStringList icons;
    // Reads the sources themselves, at a path fixed when the test is built. Only names written out
    // in full are matched; one put together at run time has to be added by hand in themeIcons().
    QDirIterator files(QStringLiteral(VANTORA_TEST_SOURCE_DIR "/../src/gui"), {QStringLiteral("*.qml"), QStringLiteral("*.cpp")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto it = resource.globalMatch(text); it.hasNext();)
            icons.append(it.next().captured(1));
        // The recolouring provider paints the black variant.
        for (auto it = recoloured.globalMatch(text); it.hasNext();)
            icons.append(QStringLiteral("black/") + it.next().captured(1));
    }
    // A file is often named in several places, and each entry later becomes a test row of its own.
    icons.removeDuplicates();
    return icons;
}
// The sources' icons and those that the tray's list, header and search views and their
// models name.
QStringList themeIcons()
{
    QStringList icons = themeIconsInSources();
    // Every name here stands for two files, so these 24 names add 48 entries. A new icon in this
    // list therefore needs both a black and a white variant, or themeIconsExist() fails.
    for (const char *name : {"activity", "add", "calendar", "caret-down", "change", "clear", "close", "comment", "delete", "edit",
                             "email", "folder", "folder-group", "lectern", "more", "more-apps", "parley-app", "reply", "search",
                             "send", "state-info", "user", "wizard-groupware", "wizard-parley"}) {
        icons.append(QStringLiteral("black/%1.svg").arg(QLatin1String(name)));
        icons.append(QStringLiteral("white/%1.svg").arg(QLatin1String(name)));
    }
    // These are looked up in the colored folder only and have no black or white counterpart in the
    // list.
    for (const char *name : {"add-bordered", "change-bordered", "delete-bordered", "parley-bordered"})
        icons.append(QStringLiteral("colored/%1.svg").arg(QLatin1String(name)));
    icons.append(QStringLiteral("magnifying-glass.svg"));
    // Needed again, because the names added by hand can repeat what the scan of the sources found.
    icons.removeDuplicates();
    return icons;
}
} // namespace

class TestTrayControls : public QObject
{
    Q_OBJECT

    QFont _font;
    // The font and palette as they were before any test ran; cleanup() puts both back.
    QPalette _palette;

private Q_SLOTS:
    // The style has to be chosen before any QML that imports Qt Quick Controls is loaded, so it is
    // set here, ahead of the first TrayQml.
    void initTestCase()
    {
        // The program's style.
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        _font = QGuiApplication::font();
        _palette = QGuiApplication::palette();
    }
    void cleanup()
    {
        // Runs after every test function and every data row, failed ones too, so a test may change
        // the application's font or palette without restoring it.
        QGuiApplication::setFont(_font);
        QGuiApplication::setPalette(_palette);
    }

    void sizesGrowWithTheFont_data()
    {
        QTest::addColumn<int>("fontPixels");
        QTest::addColumn<QVariantList>("sizes"); // window width, height, header height, border, activity height
        // The rows fit a factor of 1 + pixels / 100, capped at 2, with fractions cut off. For 13
        // px it is 1.13: a width of 400 becomes 452, a height of 510 becomes 576 (from 576.3), and
        // a header of 60 becomes 67 (from 67.8).
        QTest::newRow("13 px") << 13 << QVariantList{452, 576, 67, 1, 36};
        QTest::newRow("100 px: doubled") << 100 << QVariantList{800, 1020, 120, 2, 64};
        // Uncapped, the factor would be 2.5 and the width 1000; the row expects the same sizes as
        // at 100 px.
        QTest::newRow("150 px: still doubled") << 150 << QVariantList{800, 1020, 120, 2, 64};
    }
    void sizesGrowWithTheFont()
    {
        QFETCH(int, fontPixels);
        QFETCH(QVariantList, sizes);
        QFont font = _font;
        font.setPixelSize(fontPixels);
        QGuiApplication::setFont(font);
        TrayQml qml;
        // A plain QtObject whose properties are bound to Style, which lets C++ read the values by
        // property name. The order in the array must match that of the rows above.
        auto style = qml.create("QtObject { property var sizes: [Style.trayWindowWidth, Style.trayWindowHeight,"
                                " Style.trayWindowHeaderHeight, Style.trayWindowBorderWidth, Style.minActivityHeight];"
                                " property int pixelSize: Style.pixelSize }");
        QVERIFY(style);
        QCOMPARE(style->property("pixelSize").toInt(), fontPixels);
        QCOMPARE(style->property("sizes").toList(), sizes);
    }

    void pointSizedFontHasAPixelSize()
    {
        QFont font = _font;
        // With a point size set, QFont::pixelSize() returns -1, so the style has to work the value
        // out from the resolution: 12 * 96 / 72 = 16.
        font.setPointSize(12);
        QGuiApplication::setFont(font);
        TrayQml qml;
        auto style = qml.create("QtObject { property int pixelSize: Style.pixelSize }");
        QVERIFY(style);
        QCOMPARE(style->property("pixelSize").toInt(), 16); // 12 pt at 96 dpi
    }

    void colours()
    {
        TrayQml qml;
        // The object stays alive through the whole test. Its bindings are read again after each
        // change below, which shows that the colours follow at run time and are not just read
        // once.
        auto style = qml.create("QtObject { property color text: Style.cvTextColor;"
                                " property color header: Style.currentUserHeaderColor;"
                                " property color headerText: Style.currentUserHeaderTextColor }");
        QVERIFY(style);
        // No TrayAccount exists in this test yet, so the header colours are expected to be the
        // theme's own.
        QCOMPARE(style->property("text").value<QColor>(), QGuiApplication::palette().color(QPalette::WindowText));
        QCOMPARE(style->property("header").value<QColor>(), Theme::instance()->wizardHeaderBackgroundColor());
        QCOMPARE(style->property("headerText").value<QColor>(), Theme::instance()->wizardHeaderTitleColor());

        // Created after the bindings, so the header must switch to this account's colours by
        // itself. The two colours differ from each other, which would reveal a mix-up of
        // background and text.
        TrayAccount account(QColor(0x12, 0x34, 0x56), QColor(0xfe, 0xdc, 0xba));
        QCOMPARE(style->property("header").value<QColor>(), QColor(0x12, 0x34, 0x56));
        QCOMPARE(style->property("headerText").value<QColor>(), QColor(0xfe, 0xdc, 0xba));

        // Only the palette changes here; the text colour has to follow it without the QML object
        // being created again.
        QGuiApplication::setPalette(darkPalette());
        QCOMPARE(style->property("text").value<QColor>(), darkPalette().color(QPalette::WindowText));
    }

    void plainTextLabelRefusesRichText()
    {
        TrayQml qml;
        // The warning is expected in this test, so the guard is told before the label is created,
        // as creation already triggers it.
        qml.guard.allow(plainTextWarning);
        auto label = qml.create("EnforcedPlainTextLabel { text: \"<b>bold</b>\"; textFormat: Text.RichText }");
        QVERIFY(label);
        QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(qml.guard.count(plainTextWarning), 1);

        // Each attempt to set another format must be undone at once and must warn once: one
        // warning from creation and three from this loop make the 4 checked below.
        for (const Qt::TextFormat format : {Qt::RichText, Qt::AutoText, Qt::MarkdownText}) {
            label->setProperty("textFormat", int(format));
            QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
        }
        QCOMPARE(qml.guard.count(plainTextWarning), 4);
        // The markup is kept as literal text, neither stripped nor interpreted.
        QCOMPARE(label->property("text").toString(), QStringLiteral("<b>bold</b>"));
    }

    void customButtonPadding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("padding");
        QTest::newRow("icon only") << "" << 5;
        QTest::newRow("with text") << "Send" << 10;
    }
    void customButtonPadding()
    {
        QFETCH(QString, text);
        QFETCH(int, padding);
        TrayQml qml;
        // The text is the only difference between the rows; the icon is the same in both, so a
        // change in padding can come only from the label.
        auto button = qml.create(QStringLiteral("CustomButton { text: \"%1\"; icon.source: \"image://svgimage-custom-color/send.svg\";"
                                                " icon.width: 16; icon.height: 16 }")
                                     .arg(text)
                                     .toUtf8());
        QVERIFY(button);
        QCOMPARE(button->property("leftPadding").toInt(), padding);
        QCOMPARE(button->property("rightPadding").toInt(), padding);
        // The expected width is built from the measured contents, because the width of the text
        // depends on the font. With text the button adds 2 * 10 = 20 pixels, with an icon alone 2
        // * 5 = 10.
        auto *contents = button->property("contentItem").value<QQuickItem *>();
        QCOMPARE(button->property("implicitWidth").toReal(), contents->implicitWidth() + 2 * padding);
    }

    void busyIndicatorColoursOnlyRecolourableIcons_data()
    {
        QTest::addColumn<QString>("imageSource");
        QTest::addColumn<QString>("shown");
        // The source ends in a slash, and the colour is appended straight after it. A plain
        // resource path has no place for a colour, so the other row expects its URL unchanged.
        QTest::newRow("recolouring provider") << "image://svgimage-custom-color/change.svg/"
                                              << "image://svgimage-custom-color/change.svg/#ff0000";
        QTest::newRow("plain resource") << "qrc:///client/theme/black/change.svg" << "qrc:///client/theme/black/change.svg";
    }
    void busyIndicatorColoursOnlyRecolourableIcons()
    {
        QFETCH(QString, imageSource);
        QFETCH(QString, shown);
        TrayQml qml;
        auto busy = qml.create(QStringLiteral("CvBusyIndicator { color: \"#ff0000\"; imageSource: \"%1\" }").arg(imageSource).toUtf8());
        QVERIFY(busy);
        auto *image = busy->property("contentItem").value<QQuickItem *>();
        // Both sides are compared as QUrl, so the "#ff0000" part is parsed in the same way on
        // each.
        QCOMPARE(image->property("source").toUrl(), QUrl(shown));
    }

    void autoSizingMenuIsAsWideAsItsWidestEntry()
    {
        TrayQml qml;
        // Ids are not visible outside the QML component, so aliases on the root expose both menus
        // to C++.
        auto menus = qml.create("Item { property alias empty: empty; property alias full: full;"
                                " AutoSizingMenu { id: empty }"
                                " AutoSizingMenu { id: full; MenuItem { text: \"A\" } MenuItem { text: \"A much longer entry\" } } }");
        QVERIFY(menus);
        // With no entries there is nothing to measure, and the width is expected to be exactly 0,
        // without padding.
        QCOMPARE(menus->property("empty").value<QObject *>()->property("width").toReal(), 0.0);
        QObject *full = menus->property("full").value<QObject *>();
        QQuickItem *item = nullptr;
        // Called by name through the meta-object, so no C++ type for the menu is needed. Index 1
        // is the second and longer entry, the one that has to set the width.
        QVERIFY(QMetaObject::invokeMethod(full, "itemAt", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, 1)));
        QVERIFY(item);
        // Wide enough for the entry, with the menu's own padding.
        const qreal entry = std::max(item->property("contentItem").value<QQuickItem *>()->implicitWidth() + 2 * item->property("padding").toReal(),
                                     item->implicitWidth());
        // The entry counts with its padded contents or its own implicit width, whichever is
        // larger, and the menu's left and right padding come on top. A menu that took its width
        // from the first entry would come out narrower.
        QCOMPARE(full->property("width").toReal(), entry + full->property("leftPadding").toReal() + full->property("rightPadding").toReal());
    }

    void screenshots_data()
    {
        QTest::addColumn<bool>("dark");
        // The row names are also the names under which the screenshots are saved, so they should
        // stay unique and usable as file names.
        QTest::newRow("tray-controls-light") << false;
        QTest::newRow("tray-controls-dark") << true;
    }
    void screenshots()
    {
        QFETCH(bool, dark);
        // Set before the window is created, so it is built with the dark colours from the start;
        // cleanup() restores the palette for the next row.
        if (dark)
            QGuiApplication::setPalette(darkPalette());
        TrayAccount account;
        TrayQml qml;
        // Puts the shared controls into one window, with the tool tip and a menu already open, so
        // that a single picture shows them all without any mouse input.
        auto window = qml.create(R"(
ApplicationWindow {
    width: 420; height: 330
    palette: Theme.systemPalette
    color: Style.backgroundColor
    ColumnLayout {
        anchors.fill: parent; anchors.margins: Style.standardSpacing; spacing: Style.smallSpacing
        Rectangle {
            Layout.fillWidth: true; Layout.preferredHeight: Style.trayWindowHeaderHeight; color: Style.currentUserHeaderColor
            RowLayout {
                anchors.fill: parent
                EnforcedPlainTextLabel { Layout.fillWidth: true; Layout.leftMargin: Style.standardSpacing
                    text: 'Header'; color: Style.currentUserHeaderTextColor; font.bold: true }
                HeaderButton { icon.source: 'qrc:///client/theme/white/more-apps.svg'; icon.color: Style.currentUserHeaderTextColor }
            }
        }
        RowLayout {
            spacing: Style.standardSpacing
            CustomButton { text: 'Send reply'; icon.source: 'image://svgimage-custom-color/send.svg/' + Style.cvTextColor
                icon.width: 16; icon.height: 16; textColor: Style.cvTextColor; bgNormalOpacity: 1; bgColor: Style.buttonBackgroundColor }
            CustomButton { icon.source: 'image://svgimage-custom-color/more.svg/' + Style.cvTextColor; icon.width: 16; icon.height: 16
                toolTipText: 'More'; bgNormalOpacity: 1 }
            CvBusyIndicator { running: true; Layout.preferredWidth: 32; Layout.preferredHeight: 32
                imageSourceSizeWidth: 32; imageSourceSizeHeight: 32 }
        }
        CvButtonBackground { Layout.preferredWidth: 160; Layout.preferredHeight: 24; normalOpacity: 1; normalColor: Style.lightHover
            CvButtonContents { anchors.fill: parent; text: 'Button contents'; textColor: Style.cvTextColor
                imageSource: 'image://svgimage-custom-color/folder.svg/' + Style.cvTextColor; imageSourceWidth: 16; imageSourceHeight: 16 }
        }
        TextButtonContents { text: 'Text button contents'; textColor: Style.cvTextColor; bold: true }
        EnforcedPlainTextLabel { text: '<b>plain text label</b>'; color: Style.cvTextColor }
        Item {
            Layout.fillWidth: true; Layout.fillHeight: true
            CvToolTip { text: 'A tool tip that wraps its plain text'; visible: true; x: 0; y: 0; width: 200 }
            AutoSizingMenu { x: 210; y: 0; visible: true; MenuItem { text: 'Menu entry' } MenuItem { text: 'A wider menu entry' } }
        }
    }
})");
        QVERIFY(window);
        // The root element is an ApplicationWindow, which is a QQuickWindow. The cast gives null
        // if the root is ever changed to a plain item, and the check after it catches that.
        auto *quickWindow = qobject_cast<QQuickWindow *>(window.get());
        QVERIFY(quickWindow);
        quickWindow->show();
        QVERIFY(saveScreenshot(quickWindow, QString::fromLatin1(QTest::currentDataTag())));
        // A saved picture proves nothing about its contents, so the texts are looked up in the
        // live window as well. The label's tags are expected literally, as it shows plain text.
        const QStringList shown = TrayQml::visibleTexts(window.get());
        for (const char *text : {"Header", "Send reply", "Button contents", "Text button contents", "<b>plain text label</b>",
                                 "A tool tip that wraps its plain text", "A wider menu entry"})
            QVERIFY2(shown.contains(QLatin1String(text)), text);
    }

    void themeIconsExist_data()
    {
        QTest::addColumn<QString>("icon");
        // One row per icon, so that a missing file is reported by its name and the remaining icons
        // are still tested.
        for (const QString &icon : themeIcons())
            QTest::newRow(qPrintable(icon)) << icon;
    }
    void themeIconsExist()
    {
        QFETCH(QString, icon);
        // The image is null when the resource is missing and also when it cannot be decoded, so
        // this needs Qt's SVG image plugin at run time.
        QVERIFY(!QImage(QStringLiteral(":/client/theme/") + icon).isNull());
    }

    void themeIconSheet()
    {
        const QStringList icons = themeIcons();
        const int cell = 40;
        const int columns = 12;
        // The number of rows is rounded up so that a partly filled last row still fits: 50 icons
        // give (50 + 11) / 12 = 5 rows, a sheet of 480 by 200 pixels.
        QImage sheet(columns * cell, ((icons.size() + columns - 1) / columns) * cell, QImage::Format_ARGB32);
        // Middle grey keeps both the black and the white variants visible.
        sheet.fill(QColor(0x80, 0x80, 0x80));
        QPainter painter(&sheet);
        for (int i = 0; i < icons.size(); ++i) {
            const QImage icon = QIcon(QStringLiteral(":/client/theme/") + icons.at(i)).pixmap(32, 32).toImage();
            // An offset of 4 centres a 32 pixel icon in its 40 pixel cell. Icon 13 lands in column
            // 1 of row 1, at (44, 44).
            painter.drawImage((i % columns) * cell + 4, (i / columns) * cell + 4, icon);
        }
        // Ended by hand, because the painter would otherwise still be active on the sheet while it
        // is being saved.
        painter.end();
        QVERIFY(saveScreenshot(sheet, QStringLiteral("tray-theme-icons")));
    }
};

QTEST_MAIN(TestTrayControls)
#include "testtraycontrols.moc"
