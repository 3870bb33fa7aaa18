// SPDX-License-Identifier: GPL-2.0-or-later
// The folder list's delegate painted into images and its view's hit-testing, over the folder
// status model with a few roles staged; the folder list screenshots, light and dark.
#include "folderfixture.h"
#include "folderstatusdelegate.h"
#include "folderstatusmodel.h"
#include "folderstatusview.h"
#include "screenshot.h"
#include "theme.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {

using Role = FolderStatusDelegate::datarole;

// The real model with some roles of its sync-folder rows replaced, for states a test cannot
// easily reach (messages, a run in progress).
class StagedModel : public FolderStatusModel
{
public:
    using FolderStatusModel::FolderStatusModel;

    // The key holds no parent, so an entry only makes sense for a top-level row. Inserting here
    // emits no dataChanged: a view shows a staged value only when it next paints.
    QHash<QPair<int, int>, QVariant> staged; // (row, role) → value

    // Rows inside a folder count from 0 as well, so without the RootFolder test a subfolder in row
    // 0 would pick up what was staged for the first sync folder. The add row falls through to the
    // real model too.
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (index.isValid() && classify(index) == RootFolder) {
            // An entry counts by being there, not by its value: a staged empty string or empty
            // list still hides what the real model would return.
            const auto it = staged.constFind({index.row(), role});
            if (it != staged.constEnd())
                return it.value();
        }
        return FolderStatusModel::data(index, role);
    }
};

// One folder "f" syncing the server root, with its row painted straight into an image and no view
// involved. The members go before the FolderFixture base, so the page deletes the model while the
// account state and folders still exist.
struct DelegateSetup : FolderFixture
{
    QWidget page;
    StagedModel *model = new StagedModel;
    FolderStatusDelegate delegate;
    Folder *folder = nullptr;

    DelegateSetup()
    {
        // The page owns the model from here on; nothing else deletes it.
        model->setParent(&page);
        folder = add(QStringLiteral("f"), QStringLiteral("/"));
        // This comes after the folder is added, because the model makes its rows from the folders
        // it finds at this call. A test adding further folders has to call it again.
        model->setAccountState(state.data());
    }

    // The alias names the local directory, while the remote path is what the folder syncs with on
    // the server. The directory is made before the folder is handed over.
    Folder *add(const QString &alias, const QString &remote)
    {
        FolderDefinition def = definition(alias, localPath(alias));
        def.targetPath = remote;
        QDir().mkpath(def.localPath);
        return addFolder(def);
    }

    // Staging the same role and row again replaces the earlier value, which lets a test paint one
    // row in several states.
    void stage(int role, const QVariant &value, int row = 0) { model->staged.insert({row, role}, value); }

    // Without a view nobody fills in the option, so font, palette and state are set by hand. They
    // are read from the application at each call, so a palette set before paint() takes effect.
    QStyleOptionViewItem option(Qt::LayoutDirection direction = Qt::LeftToRight) const
    {
        QStyleOptionViewItem result;
        result.font = QApplication::font();
        result.palette = QApplication::palette();
        result.state = QStyle::State_Enabled | QStyle::State_Active;
        result.direction = direction;
        return result;
    }

    int height(int row = 0) const { return delegate.sizeHint(option(), model->index(row)).height(); }

    // Paints one row at the height the delegate asks for. The direction goes into the painter as
    // well as the option, since QPainter lays out text by its own direction.
    QImage paint(Qt::LayoutDirection direction = Qt::LeftToRight, int row = 0) const
    {
        QStyleOptionViewItem opt = option(direction);
        opt.rect = QRect(0, 0, rowWidth, height(row));
        QImage image(opt.rect.size(), QImage::Format_ARGB32);
        // A new QImage holds undefined pixels. White is also what isWhite() takes for untouched,
        // whatever the palette's base colour is.
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setLayoutDirection(direction);
        delegate.paint(&painter, opt, model->index(row));
        return image;
    }

    static constexpr int rowWidth = 600;
};

// Where the row's parts lie, from the fonts.
struct Geometry
{
    // The members below are initialised in the order they are declared and each builds on earlier
    // ones: aliasFm needs aliasFont, top needs both metrics, icon needs iconSize. Reordering them
    // would read values not yet set.
    QFontMetrics fm{QApplication::font()};
    QFont aliasFont = [] {
        QFont font = QApplication::font();
        font.setBold(true);
        font.setPointSize(font.pointSize() + 2);
        return font;
    }();
    QFontMetrics aliasFm{aliasFont};
    // With a font height of 16 the margin is 4, and with a name font height of 20 the name's
    // margin is 10.
    int margin = fm.height() / 4;
    int aliasMargin = aliasFm.height() / 2;
    int top = FolderStatusDelegate::rootFolderHeightWithoutErrors(fm, aliasFm);
    // Makes the icon's last pixel row equal top - margin: with top 70, margin 4 and aliasMargin 10
    // the size is 57, so the icon covers rows 10 to 66.
    int iconSize = top - margin - aliasMargin + 1;
    QRect icon{aliasMargin, aliasMargin, iconSize, iconSize};
    // QRect::right() is the last column inside the rectangle, so an icon covering columns 10 to 66
    // puts the text at 76.
    int textLeft = icon.right() + aliasMargin;
    QRect mirrored(const QRect &rect) const
    {
        // Only the horizontal extent of the bounds matters, hence the height of 1. In a row 600
        // wide, columns 10 to 66 become 533 to 589.
        return QStyle::visualRect(Qt::RightToLeft, QRect(0, 0, DelegateSetup::rowWidth, 1), rect);
    }
};

bool isWhite(QRgb pixel)
{
    // The margin up to 255 lets faint antialiasing pass as white; a channel of exactly 240 already
    // counts as painted.
    return qRed(pixel) > 240 && qGreen(pixel) > 240 && qBlue(pixel) > 240;
}

// Rows of the image in which most pixels between left and right are painted.
QList<int> paintedRows(const QImage &image, int left, int right)
{
    QList<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        int painted = 0;
        for (int x = left; x < right; ++x)
            painted += isWhite(image.pixel(x, y)) ? 0 : 1;
        // Written text leaves most of its width blank, so this majority test finds solid bars and
        // skips lines of text. The right edge is exclusive and exactly half is not enough: 400
        // columns need 201 painted ones.
        if (painted * 2 > right - left)
            rows << y;
    }
    return rows;
}

// The pixels of the image that are not (nearly) white.
QVector<QPoint> paintedPixels(const QImage &image)
{
    QVector<QPoint> result;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!isWhite(image.pixel(x, y)))
                result << QPoint(x, y);
        }
    }
    return result;
}

QImage iconImage(const QIcon &icon, int size, QIcon::Mode mode)
{
    QImage image(size, size, QImage::Format_ARGB32);
    // Blending the icon over white gives the pixels the delegate produces on its white image; the
    // bare pixmap would differ wherever it is transparent.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawPixmap(0, 0, icon.pixmap(size, size, mode));
    return image;
}

} // namespace

// Most tests stage roles, paint a row and compare pixels with positions worked out in Geometry;
// the last two use a shown FolderStatusView.
class TestFolderStatusDelegate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowHeights_data()
    {
        QTest::addColumn<int>("conflicts");
        QTest::addColumn<int>("errors");
        QTest::addColumn<int>("infos");
        // An empty list must take no room at all, not even its margins. The last row checks that
        // the three boxes add up.
        QTest::newRow("no messages") << 0 << 0 << 0;
        QTest::newRow("one conflict") << 1 << 0 << 0;
        QTest::newRow("two errors") << 0 << 2 << 0;
        QTest::newRow("all three") << 1 << 3 << 1;
    }

    void rowHeights()
    {
        QFETCH(int, conflicts);
        QFETCH(int, errors);
        QFETCH(int, infos);
        DelegateSetup setup;
        const auto lines = [](int count) {
            QStringList result;
            for (int i = 0; i < count; ++i)
                result << QStringLiteral("message %1").arg(i);
            return result;
        };
        setup.stage(Role::ConflictMessagesRole, lines(conflicts));
        setup.stage(Role::ErrorMessagesRole, lines(errors));
        setup.stage(Role::InfoMessagesRole, lines(infos));
        const Geometry g;
        int expected = g.top;
        // Each box that has messages adds three margins and its lines. With a font height of 16
        // and a margin of 4, two errors add 12 + 32 = 44, and the last data row adds 28 + 60 + 28
        // = 116.
        for (int count : {conflicts, errors, infos})
            expected += count ? 3 * g.margin + count * g.fm.height() : 0;
        QCOMPARE(setup.height(), expected);
        QCOMPARE(FolderStatusDelegate::errorsListRect(QRect(0, 0, 100, 500)).top(), g.top);
    }

    void messageBoxesAndMirroring()
    {
        DelegateSetup setup;
        setup.stage(Role::ConflictMessagesRole, QStringList{QStringLiteral("There are unresolved conflicts.")});
        setup.stage(Role::ErrorMessagesRole, QStringList{QStringLiteral("An error")});
        setup.stage(Role::InfoMessagesRole, QStringList{QStringLiteral("Some information")});
        const Geometry g;
        const QImage ltr = setup.paint();
        const QImage rtl = setup.paint(Qt::RightToLeft);

        const int boxHeight = g.fm.height() + 2 * g.margin;
        const QList<QColor> fills{QColor(186, 186, 77), QColor(187, 77, 77), QColor(77, 77, 186)};
        for (int i = 0; i < fills.size(); ++i) {
            // Aims at the middle of each one-line box. With a font height of 16 and a margin of 4
            // a box is 24 high and the next starts 27 further down, so the samples lie 12, 39 and
            // 66 below top.
            const int y = g.top + i * (boxHeight + g.margin - 1) + boxHeight / 2;
            // Two pixels in from the icon's left edge the sample hits the box's fill and not its
            // text.
            const int x = g.icon.left() + 2;
            QCOMPARE(ltr.pixelColor(x, y), fills[i]);
            QCOMPARE(rtl.pixelColor(DelegateSetup::rowWidth - 1 - x, y), fills[i]);
        }

        // Mirroring moves the icon but must not flip it, so the two copies are compared pixel by
        // pixel without reversing either.
        QCOMPARE(rtl.copy(g.mirrored(g.icon)), ltr.copy(g.icon));
        const QRect options = FolderStatusDelegate::optionsButtonRect(QRect(0, 0, DelegateSetup::rowWidth, g.top), Qt::LeftToRight);
        QVERIFY(options.left() > DelegateSetup::rowWidth / 2);
        QCOMPARE(FolderStatusDelegate::optionsButtonRect(QRect(0, 0, DelegateSetup::rowWidth, g.top), Qt::RightToLeft), g.mirrored(options));
        QCOMPARE(rtl.copy(g.mirrored(options)), ltr.copy(options));
        // The name starts beside the icon.
        const QRect nameStart(g.textLeft, g.aliasMargin, 30, g.aliasFm.height());
        // Only the presence of paint is checked, since the letters near a mirrored edge are not
        // the same ones.
        QVERIFY(!paintedPixels(ltr.copy(nameStart)).isEmpty());
        QVERIFY(!paintedPixels(rtl.copy(g.mirrored(nameStart))).isEmpty());
    }

    void progressBarReplacesDetailLines_data()
    {
        QTest::addColumn<QString>("overall");
        QTest::addColumn<QString>("itemText");
        QTest::newRow("overall text") << QStringLiteral("1 KB of 2 KB, file 1 of 1") << QString();
        QTest::newRow("item text alone") << QString() << QStringLiteral("downloading a.bin");
    }

    void progressBarReplacesDetailLines()
    {
        QFETCH(QString, overall);
        QFETCH(QString, itemText);
        DelegateSetup setup;
        const Geometry g;
        const QRect options = FolderStatusDelegate::optionsButtonRect(QRect(0, 0, DelegateSetup::rowWidth, g.top), Qt::LeftToRight);
        // The last column the bar may take: the row's right edge less the name's margin, the
        // options button and two margins. Margins of 10 and 4 with a button 30 wide give 551.
        const int barRight = DelegateSetup::rowWidth - 1 - g.aliasMargin - options.width() - 2 * g.margin;
        const int nameBottom = g.aliasMargin + g.aliasFm.height();

        // A short path keeps the idle row's detail text well under half the width, so
        // paintedRows() must find nothing before the bar appears.
        setup.stage(Role::LocalPathRole, QStringLiteral("~/Sync"));
        const QImage idle = setup.paint();
        QCOMPARE(paintedRows(idle, g.textLeft, barRight), QList<int>());

        setup.stage(Role::OverallStringRole, overall);
        setup.stage(Role::ItemStringRole, itemText);
        // At 100 percent the fill spans the whole bar, which the majority test in paintedRows()
        // relies on.
        setup.stage(Role::OverallPercentRole, 100);
        const QImage syncing = setup.paint();
        // The bar fills the seven rows from the second line's top (the style may shade one row above).
        const QList<int> bar = paintedRows(syncing, g.textLeft, barRight);
        const int barTop = nameBottom + g.margin;
        for (int y = barTop; y < barTop + FolderStatusDelegate::progressBarHeight; ++y)
            QVERIFY2(bar.contains(y), qPrintable(QString::number(y)));
        // The list cannot be empty here: the loop above would already have ended the test.
        QVERIFY(bar.first() >= barTop - 1);
        QCOMPARE(bar.last(), barTop + FolderStatusDelegate::progressBarHeight - 1);

        // Below the bar only the overall text is written; the item text goes to the tool tip.
        const QImage below = syncing.copy(g.textLeft, bar.last() + 2, barRight - g.textLeft, g.top - bar.last() - 2);
        QCOMPARE(paintedPixels(below).isEmpty(), overall.isEmpty());
    }

    // The bar's fill stands out from the rows' background in light and dark palettes.
    void progressBarFillStandsOut_data()
    {
        QTest::addColumn<QColor>("base");
        QTest::newRow("light") << QColor(Qt::white);
        QTest::newRow("dark") << QColor(0x2a, 0x2a, 0x2a);
    }
    void progressBarFillStandsOut()
    {
        QFETCH(QColor, base);
        const QPalette original = QApplication::palette();
        QPalette palette = original;
        palette.setColor(QPalette::Base, base);
        palette.setColor(QPalette::Window, base);
        // Set before painting, because option() copies the application's palette at that moment.
        QApplication::setPalette(palette);
        DelegateSetup setup;
        const Geometry g;
        setup.stage(Role::OverallStringRole, QStringLiteral("1 KB of 2 KB, file 1 of 1"));
        setup.stage(Role::OverallPercentRole, 100);
        const QImage image = setup.paint();
        // Restored ahead of the check, since a failing QVERIFY2 returns at once and would leave
        // the palette to later tests.
        QApplication::setPalette(original);

        const int barMiddle = g.aliasMargin + g.aliasFm.height() + g.margin + FolderStatusDelegate::progressBarHeight / 2;
        const QColor fill = image.pixelColor(g.textLeft + 20, barMiddle);
        // Lightness runs from 0 to 255. On white the fill must be darker than 175, on the dark
        // base of 42 lighter than 122.
        QVERIFY2(qAbs(fill.lightness() - base.lightness()) > 80, qPrintable(fill.name() + QLatin1Char(' ') + base.name()));
    }

    void warningBadgeAndDisabledIcon_data()
    {
        QTest::addColumn<int>("warnings");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("badge");
        // The badge needs both a run in progress and at least one warning, so each of the other
        // rows takes one of the two away.
        QTest::newRow("syncing with warnings") << 2 << true << true;
        QTest::newRow("syncing without warnings") << 0 << true << false;
        QTest::newRow("warnings after the run") << 2 << false << false;
    }

    void warningBadgeAndDisabledIcon()
    {
        QFETCH(int, warnings);
        QFETCH(bool, running);
        QFETCH(bool, badge);
        DelegateSetup setup;
        const Geometry g;
        const QIcon icon = Theme::instance()->syncStateIcon(SyncResult::Success);
        setup.stage(Role::StatusIconRole, icon);
        const QImage plain = setup.paint();
        // Proves that the icon lies where Geometry puts it before the badge and the disabled icon
        // are judged by the same rectangle.
        QCOMPARE(plain.copy(g.icon), iconImage(icon, g.iconSize, QIcon::Normal));

        setup.stage(Role::WarningCountRole, warnings);
        setup.stage(Role::SyncRunningRole, running);
        // A 16 pixel square in the icon's lower left corner, ending two rows above the icon's
        // bottom row.
        const QRect badgeRect(g.icon.left(), g.icon.bottom() - 17, 16, 16);
        QCOMPARE(setup.paint().copy(badgeRect) != plain.copy(badgeRect), badge);

        // Clears the warnings so that no badge covers part of the icon in the comparison below.
        setup.stage(Role::WarningCountRole, 0);
        setup.stage(Role::ConnectedRole, false);
        QCOMPARE(setup.paint().copy(g.icon), iconImage(icon, g.iconSize, QIcon::Disabled));
    }

    void addButtonHitsAndPress()
    {
        DelegateSetup setup;
        FolderStatusView view;
        view.setModel(setup.model);
        view.setItemDelegate(&setup.delegate);
        view.setHeaderHidden(true);
        view.setMouseTracking(true);
        view.viewport()->setAttribute(Qt::WA_Hover);
        view.resize(500, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        const QModelIndex add = setup.model->index(1);
        const QRect button = view.visualRect(add);
        // The view's rectangle for the add row is the button alone, not the full row. Only sizes
        // are compared, as the row passed here is made up.
        QCOMPARE(button.size(), FolderStatusDelegate::addButtonRect(QRect(0, 0, 400, 100), Qt::LeftToRight, view.viewport()).size());
        QCOMPARE(view.indexAt(button.center()), add);
        // Beside the button, on the same height, there is no index, so a click there hits nothing.
        QVERIFY(!view.indexAt(QPoint(button.right() + 30, button.center().y())).isValid());
        QCOMPARE(view.indexAt(QPoint(30, 10)), setup.model->index(0));

        // Hovering first puts the hover look into the "before" picture; what changes afterwards
        // comes from the press alone, and the release must bring the same picture back.
        QTest::mouseMove(view.viewport(), button.center());
        const QImage before = view.viewport()->grab(button).toImage();
        QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, button.center());
        QTRY_VERIFY(view.viewport()->grab(button).toImage() != before);
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, button.center());
        QTRY_COMPARE(view.viewport()->grab(button).toImage(), before);
    }

    void screenshots()
    {
        DelegateSetup setup;
        setup.server.tree(QStringLiteral("alice"))->makePath(QStringLiteral("Documents/Reports"));
        setup.server.tree(QStringLiteral("alice"))->makePath(QStringLiteral("Pictures"));
        setup.server.tree(QStringLiteral("alice"))->makePath(QStringLiteral("Music/Live"));
        setup.server.tree(QStringLiteral("alice"))->makePath(QStringLiteral("Projects"));
        setup.add(QStringLiteral("docs"), QStringLiteral("/Documents"));
        setup.add(QStringLiteral("pics"), QStringLiteral("/Pictures"));
        // Written before anything is listed, so that Music/Live turns up unchecked and Music
        // partly checked.
        setup.folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, {QStringLiteral("Music/Live/")});
        // The constructor built the rows with "f" alone; this brings in the two folders added
        // since.
        setup.model->setAccountState(setup.state.data());
        setup.page.show();

        // Rows: Documents, f (the server root, by its local folder), Pictures, add button.
        setup.stage(Role::ConflictMessagesRole, QStringList{QStringLiteral("There are unresolved conflicts. Click for details.")}, 0);
        setup.stage(Role::ErrorMessagesRole, QStringList{QStringLiteral("Server replied \"507 Insufficient Storage\" to \"PUT Reports/q3.pdf\"")}, 0);
        setup.stage(Role::InfoMessagesRole, QStringList{QStringLiteral("Virtual file support is enabled.")}, 0);
        setup.stage(Role::StatusIconRole, Theme::instance()->syncStateIcon(SyncResult::Problem), 0);
        setup.stage(Role::SyncRunningRole, true, 1);
        setup.stage(Role::StatusIconRole, Theme::instance()->syncStateIcon(SyncResult::SyncRunning), 1);
        setup.stage(Role::OverallStringRole, QStringLiteral("1.2 MB of 4 MB, file 3 of 9"), 1);
        setup.stage(Role::ItemStringRole, QStringLiteral("downloading holiday.jpg"), 1);
        setup.stage(Role::OverallPercentRole, 30, 1);
        // The first 1 is the number of warnings, the second the row. As that row is also staged as
        // running, it shows the badge.
        setup.stage(Role::WarningCountRole, 1, 1);

        FolderStatusView view;
        view.setModel(setup.model);
        view.setItemDelegate(&setup.delegate);
        view.setHeaderHidden(true);
        view.resize(640, 560);
        view.show();
        // No row is current, so none is painted as such in the picture.
        view.setCurrentIndex({});
        const QModelIndex root = setup.model->indexForPath(setup.folder, QString());
        view.expand(root);
        // The children arrive from the server later. Waiting for all four seeded folders also
        // keeps a single "fetching" label from ending the wait.
        QTRY_VERIFY_WITH_TIMEOUT(setup.model->rowCount(root) >= 4, 5000);
        view.expand(setup.model->indexForPath(setup.folder, QStringLiteral("Music")));
        QTRY_VERIFY_WITH_TIMEOUT(setup.model->indexForPath(setup.folder, QStringLiteral("Music/Live")).isValid(), 5000);

        QVERIFY(saveScreenshot(&view, QStringLiteral("folderlist")));
        QCOMPARE(setup.model->index(3).data(Role::AddButtonRole).toBool(), true);
        QCOMPARE(FolderStatusDelegate::addFolderText(), QStringLiteral("Add Folder Sync Connection"));
        QCOMPARE(setup.model->indexForPath(setup.folder, QStringLiteral("Music/Live")).data(Qt::CheckStateRole).toInt(),
                 int(Qt::Unchecked));

        const QPalette light = QApplication::palette();
        QPalette dark(QColor(0x35, 0x35, 0x35), QColor(0x2a, 0x2a, 0x2a));
        dark.setColor(QPalette::Text, Qt::white);
        dark.setColor(QPalette::WindowText, Qt::white);
        dark.setColor(QPalette::ButtonText, Qt::white);
        dark.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
        QApplication::setPalette(dark);
        // Tells the delegate about the new palette before the second picture is taken.
        setup.delegate.slotStyleChanged();
        QVERIFY(saveScreenshot(&view, QStringLiteral("folderlist-dark")));
        QApplication::setPalette(light);

        // An unchecked subfolder's box stands out from the dark base: only its frame can be light.
        QStyleOptionViewItem checkOption;
        checkOption.rect = view.visualRect(setup.model->indexForPath(setup.folder, QStringLiteral("Music/Live")));
        // Without this feature the style reports an empty rectangle for the check box.
        checkOption.features = QStyleOptionViewItem::HasCheckIndicator;
        const QRect box = view.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &checkOption, &view);
        QVERIFY(!box.isEmpty());
        const QImage darkImage(screenshotPath(QStringLiteral("folderlist-dark")));
        // The picture covers the whole view, frame included, while the box is in viewport
        // coordinates. One pixel more on each side makes sure the box's frame is inside.
        const QRect inImage = box.translated(view.viewport()->mapTo(&view, QPoint())).adjusted(-1, -1, 1, 1);
        int lightest = 0;
        for (int y = inImage.top(); y <= inImage.bottom(); ++y) {
            for (int x = inImage.left(); x <= inImage.right(); ++x)
                lightest = std::max(lightest, qGray(darkImage.pixel(x, y)));
        }
        // The base has a gray value of 42, so the lightest pixel must be above 102.
        QVERIFY2(lightest > qGray(dark.color(QPalette::Base).rgb()) + 60, qPrintable(QString::number(lightest)));

        // The options button's dots follow the palette: dark on light, light on dark.
        const QRect button = FolderStatusDelegate::optionsButtonRect(view.visualRect(setup.model->index(0)), Qt::LeftToRight);
        // Nine by five pixels around the button's centre.
        const QRect dots(button.center() - QPoint(4, 2), QSize(9, 5));
        const auto grays = [&dots](const QString &name) {
            const QImage image(screenshotPath(name));
            QList<int> result;
            for (int y = dots.top(); y <= dots.bottom(); ++y) {
                for (int x = dots.left(); x <= dots.right(); ++x)
                    result << qGray(image.pixel(x, y));
            }
            // Sorted, the first value is the darkest pixel and the last the lightest, so each
            // check below needs to look at one end only.
            std::sort(result.begin(), result.end());
            return result;
        };
        QVERIFY(grays(QStringLiteral("folderlist")).first() < 100);
        QVERIFY(grays(QStringLiteral("folderlist-dark")).last() > 180);
    }
};

// Provides the QApplication that fonts, palettes and widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestFolderStatusDelegate)
#include "testfolderstatusdelegate.moc"
