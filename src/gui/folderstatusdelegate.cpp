// SPDX-License-Identifier: GPL-2.0-or-later
#include "folderstatusdelegate.h"

#include "folderstatusmodel.h"
#include "theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionProgressBar>
#include <QStyleOptionToolButton>

namespace SKV {

namespace {

// Paints and measures the rows of the folder list: a folder with icon, text lines, message boxes
// and progress bar, a subfolder with its check box, and a button for adding a folder. paint lets
// the base class draw first and then adds the parts for the row's kind. sizeHint, the painting and
// the static rectangle functions share the same font and margin helpers, so a change to one of
// these measures has to keep them in step. Positions are worked out left to right and mirrored for
// right-to-left layouts. editorEvent records the pressed row, which paintAddButton reads to draw
// the button sunken.
const QString moreIcon = QStringLiteral(":/client/theme/more.svg");
const QString warningIcon = QStringLiteral(":/client/theme/warning");

const QColor conflictColor(0xba, 0xba, 0x4d);
const QColor errorColor(0xbb, 0x4d, 0x4d);
const QColor infoColor(0x4d, 0x4d, 0xba);
const QColor messageBorderColor(0xaa, 0xaa, 0xaa);

// Used for measuring as well as for drawing the folder's name; a size changed in just one of the
// two places would make the text overlap the lines below it.
QFont makeAliasFont(const QFont &normalFont)
{
    QFont aliasFont = normalFont;
    aliasFont.setBold(true);
    aliasFont.setPointSize(normalFont.pointSize() + 2);
    return aliasFont;
}

// The product's colour, lightened on a dark palette: a style's own highlight can come close to
// the row's background and hide how far the sync has got.
QColor progressFillColor(const QPalette &palette)
{
    // Lightness runs from 0 to 255, so a base colour below 128 counts as dark. lighter(220)
    // multiplies the colour's brightness value by 2.2.
    const QColor product = Theme::instance()->defaultColor();
    return palette.color(QPalette::Base).lightness() < 128 ? product.lighter(220) : product;
}

QFont makeProgressFont(const QFont &normalFont)
{
    QFont progressFont = normalFont;
    progressFont.setPointSize(normalFont.pointSize() - 2);
    return progressFont;
}

int aliasMarginOf(const QFontMetrics &aliasFm)
{
    return aliasFm.height() / 2;
}

int marginOf(const QFontMetrics &fm)
{
    return fm.height() / 4;
}

FolderStatusModel::ItemType classify(const QModelIndex &index)
{
    if (const auto *model = qobject_cast<const FolderStatusModel *>(index.model()))
        return model->classify(index);
    // A model of another class gives no item type, so its rows are treated as subfolders: the base
    // class measures and draws them, with at most a check frame added.
    return FolderStatusModel::SubFolder;
}

// The push button of the add-folder row, in the application's button font as measured on the
// widget it is painted on (its resolution can differ from the default one).
QSize addButtonSize(const QStyleOption &itemOption, const QWidget *widget)
{
    QStyleOptionButton button;
    // Copies only the common part of the option, such as state, palette and direction; text and
    // font measure are supplied here.
    static_cast<QStyleOption &>(button) = itemOption;
    button.text = FolderStatusDelegate::addFolderText();
    const QFont font = QApplication::font("QPushButton");
    const QFontMetrics fm = widget ? QFontMetrics(font, widget) : QFontMetrics(font);
    const QSize contents = fm.size(Qt::TextSingleLine, button.text);
    return QApplication::style()->sizeFromContents(QStyle::CT_PushButton, &button, contents);
}

// Disabled is tested before inactive, so a disabled row in an inactive window takes the disabled
// colours.
QPalette::ColorGroup colorGroupOf(QStyle::State state)
{
    if (!(state & QStyle::State_Enabled))
        return QPalette::Disabled;
    if (!(state & QStyle::State_Active))
        return QPalette::Inactive;
    return QPalette::Active;
}

} // namespace

FolderStatusDelegate::FolderStatusDelegate()
    : QStyledItemDelegate()
{
    customizeStyle();
}

QString FolderStatusDelegate::addFolderText()
{
    return tr("Add Folder Sync Connection");
}

// Adds up the name line, two detail lines and the gaps around them. With a name height of 20 and a
// text height of 16, the margins are 10 and 4, and the sum is 10 + 20 + 4 + 16 + 4 + 16 + 4 = 74.
int FolderStatusDelegate::rootFolderHeightWithoutErrors(const QFontMetrics &fm, const QFontMetrics &aliasFm)
{
    const int aliasMargin = aliasMarginOf(aliasFm);
    const int margin = marginOf(fm);
    return aliasMargin + aliasFm.height() + margin + fm.height() + margin + fm.height() + margin;
}

QSize FolderStatusDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QFontMetrics fm(option.font);
    const QFontMetrics aliasFm(makeAliasFont(option.font));

    switch (classify(index)) {
    case FolderStatusModel::AddButton:
        // One extra name line of height leaves space above and below the button, which
        // addButtonRect centres in the row.
        return addButtonSize(option, option.widget) + QSize(0, aliasFm.height());
    case FolderStatusModel::RootFolder: {
        const int margin = marginOf(fm);
        int height = rootFolderHeightWithoutErrors(fm, aliasFm);
        for (int role : {ConflictMessagesRole, ErrorMessagesRole, InfoMessagesRole}) {
            const int lines = index.data(role).toStringList().size();
            // Must agree with drawMessages in paintFolder: a box has a margin above and below its
            // lines, and a third separates it from what follows. Two lines of 16 with a margin of
            // 4 add 3 * 4 + 2 * 16 = 44. An empty list adds nothing.
            if (lines > 0)
                height += 3 * margin + lines * fm.height();
        }
        return {0, height};
    }
    default:
        return QStyledItemDelegate::sizeHint(option, index);
    }
}

void FolderStatusDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const bool isAddButton = index.data(AddButtonRole).toBool();
    QStyleOptionViewItem itemOption = option;
    if (isAddButton)
        itemOption.showDecorationSelected = false;
    // The base class draws the background and selection, so it has to come first; called later, it
    // would cover the parts painted below.
    QStyledItemDelegate::paint(painter, itemOption, index);

    if (isAddButton) {
        paintAddButton(painter, option, index);
        return;
    }
    if (classify(index) != FolderStatusModel::RootFolder) {
        paintCheckFrame(painter, option, index);
        return;
    }
    paintFolder(painter, option, index);
    paintOptionsButton(painter, option);
}

void FolderStatusDelegate::paintAddButton(QPainter *painter, const QStyleOptionViewItem &option,
                                          const QModelIndex &index) const
{
    QStyleOptionButton button;
    static_cast<QStyleOption &>(button) = option;
    // The mouse has to be over the enabled row as well as pressed on it, so dragging off the row
    // raises the button again.
    const bool pressed = (option.state & QStyle::State_Enabled) && (option.state & QStyle::State_MouseOver)
        && index == _pressedIndex;
    button.state &= ~(QStyle::State_Sunken | QStyle::State_Raised);
    button.state |= pressed ? QStyle::State_Sunken : QStyle::State_Raised;
    button.text = addFolderText();
    button.rect = addButtonRect(option.rect, option.direction, option.widget);

    painter->save();
    // The same font that addButtonSize measured with; another one could make the text too wide for
    // the button.
    painter->setFont(QApplication::font("QPushButton"));
    QApplication::style()->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
    painter->restore();
}

void FolderStatusDelegate::paintFolder(QPainter *painter, const QStyleOptionViewItem &option,
                                       const QModelIndex &index) const
{
    const QIcon statusIcon = index.data(StatusIconRole).value<QIcon>();
    const QString aliasText = index.data(HeaderRole).toString();
    const QString pathText = index.data(LocalPathRole).toString();
    const QStringList conflictTexts = index.data(ConflictMessagesRole).toStringList();
    const QStringList errorTexts = index.data(ErrorMessagesRole).toStringList();
    const QStringList infoTexts = index.data(InfoMessagesRole).toStringList();
    const int overallPercent = index.data(OverallPercentRole).toInt();
    const QString overallString = index.data(OverallStringRole).toString();
    const QString itemString = index.data(ItemStringRole).toString();
    const int warningCount = index.data(WarningCountRole).toInt();
    const bool syncRunning = index.data(SyncRunningRole).toBool();
    const bool enabled = index.data(ConnectedRole).toBool();
    const QString syncText = index.data(SyncTextRole).toString();

    const QFont subFont = option.font;
    const QFont aliasFont = makeAliasFont(subFont);
    const QFont messageFont = subFont;
    const QFont progressFont = makeProgressFont(subFont);
    const QFontMetrics fm(subFont);
    const QFontMetrics aliasFm(aliasFont);
    const int aliasMargin = aliasMarginOf(aliasFm);
    const int margin = marginOf(fm);
    const QRect &rect = option.rect;
    // Used only at the moment of drawing, so the arithmetic below can ignore the direction. In a
    // right-to-left row from 0 to 399, a rectangle at x = 10 with width 50 moves to x = 340, again
    // 10 pixels from its edge.
    const auto mirrored = [&option](const QRect &r) { return QStyle::visualRect(option.direction, option.rect, r); };

    painter->save();
    // Left-aligned texts start at the icon's side in either direction.
    painter->setLayoutDirection(option.direction);

    // setTop and setBottom move one edge and leave the other, so each top is set before the bottom
    // derived from it. For a row at 0 with heights 20 and 16, the lines start at 10, 34 and 54,
    // and the third ends at 70.
    QRect nameRect = rect;
    nameRect.setTop(nameRect.top() + aliasMargin);
    nameRect.setBottom(nameRect.top() + aliasFm.height());
    nameRect.setRight(nameRect.right() - aliasMargin);

    QRect secondRect = nameRect;
    secondRect.setTop(nameRect.bottom() + margin);
    secondRect.setBottom(secondRect.top() + fm.height());

    QRect thirdRect = secondRect;
    thirdRect.setTop(secondRect.bottom() + margin);
    thirdRect.setBottom(thirdRect.top() + fm.height());

    QRect iconRect = rect;
    iconRect.setLeft(iconRect.left() + aliasMargin);
    iconRect.setTop(iconRect.top() + aliasMargin);
    iconRect.setBottom(thirdRect.bottom());
    // The icon is a square as tall as the three lines together, so its height has to be final
    // before its width is set. The texts start to its right, which is why their left edges are set
    // only afterwards.
    iconRect.setWidth(iconRect.height());

    const int textLeft = iconRect.right() + aliasMargin;
    nameRect.setLeft(textLeft);
    secondRect.setLeft(textLeft);
    thirdRect.setLeft(textLeft);

    const QRect optionsRect = optionsButtonRect(rect, option.direction);
    const QIcon::Mode iconMode = enabled ? QIcon::Normal : QIcon::Disabled;

    const QPixmap statusPixmap = statusIcon.pixmap(iconRect.width(), iconRect.width(), iconMode);
    painter->drawPixmap(mirrored(iconRect).topLeft(), statusPixmap);

    if (warningCount > 0 && syncRunning) {
        QRect badgeRect(iconRect.left(), iconRect.bottom() - (warningBadgeSize + 1), warningBadgeSize,
                        warningBadgeSize);
        const QPixmap badge = QIcon(warningIcon).pixmap(warningBadgeSize, warningBadgeSize, iconMode);
        painter->drawPixmap(mirrored(badgeRect).topLeft(), badge);
    }

    const QPalette::ColorGroup colorGroup = colorGroupOf(option.state);
    painter->setPen(option.palette.color(colorGroup, (option.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                             : QPalette::Text));

    painter->setFont(aliasFont);
    painter->drawText(mirrored(nameRect), Qt::AlignLeft,
                      aliasFm.elidedText(aliasText, Qt::ElideRight, nameRect.width()));

    const bool showProgress = !overallString.isEmpty() || !itemString.isEmpty();
    // While progress is shown, the bar and its text take the place of the sync text and the path,
    // so these are not drawn underneath.
    if (!showProgress) {
        painter->setFont(subFont);
        painter->drawText(mirrored(secondRect), Qt::AlignLeft,
                          fm.elidedText(syncText, Qt::ElideRight, secondRect.width()));
        painter->drawText(mirrored(thirdRect), Qt::AlignLeft,
                          fm.elidedText(pathText, Qt::ElideMiddle, thirdRect.width()));
    }

    // The first box starts where rootFolderHeightWithoutErrors ends: with the icon's bottom at 70
    // and a margin of 4, that is 74. The lambda moves this value down after each box, so the order
    // of the three calls below is the order on screen.
    int top = iconRect.bottom() + margin;
    const auto drawMessages = [&](const QStringList &texts, const QColor &color) {
        if (texts.isEmpty())
            return;
        QRect box = rect;
        box.setLeft(iconRect.left());
        box.setTop(top);
        box.setHeight(texts.size() * fm.height() + 2 * margin);
        box.setRight(rect.right() - margin);

        painter->save();
        painter->setBrush(color);
        painter->setPen(messageBorderColor);
        painter->drawRoundedRect(mirrored(box), messageBoxRadius, messageBoxRadius);

        painter->setPen(Qt::white);
        painter->setFont(messageFont);
        QRect lineRect(box.left() + margin, box.top() + margin, box.width() - 2 * margin, fm.height());
        for (const QString &text : texts) {
            // Elided on the left, so a message too wide for its box keeps its end.
            painter->drawText(mirrored(lineRect), Qt::AlignLeft,
                              fm.elidedText(text, Qt::ElideLeft, lineRect.width()));
            lineRect.translate(0, lineRect.height());
        }
        painter->restore();
        top = box.bottom() + margin;
    };
    drawMessages(conflictTexts, conflictColor);
    drawMessages(errorTexts, errorColor);
    drawMessages(infoTexts, infoColor);

    // The item line is the row's tool tip; the bar and the overall line take the two detail lines.
    if (showProgress) {
        const int textHeight = fm.boundingRect(tr("File")).height();
        // The width stops short of the options button. With a right edge of 399, margins of 10 and
        // 4, a button 30 wide and text starting at 80, the bar gets 399 - 10 - 30 - 80 - 8 = 271
        // pixels.
        QRect barRect(textLeft, secondRect.top(),
                      (rect.right() - aliasMargin - optionsRect.width() - textLeft) - 2 * margin, progressBarHeight);

        painter->save();
        QStyleOptionProgressBar bar;
        bar.state = option.state | QStyle::State_Horizontal;
        bar.minimum = 0;
        bar.maximum = 100;
        bar.progress = overallPercent;
        bar.rect = mirrored(barRect);
        bar.palette = option.palette;
        bar.palette.setColor(QPalette::Highlight, progressFillColor(option.palette));
        QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);

        painter->setFont(progressFont);
        const QRect overallRect(barRect.left(), barRect.bottom() + margin, barRect.width(), textHeight);
        painter->drawText(mirrored(overallRect), Qt::AlignLeft | Qt::AlignVCenter, overallString);
        painter->restore();
    }

    painter->restore();
}

// Styles frame a check box in a shade of the window colour, which vanishes on a dark base: a
// subfolder's box gets a frame halfway between text and base, so that an unchecked one shows.
void FolderStatusDelegate::paintCheckFrame(QPainter *painter, const QStyleOptionViewItem &option,
                                           const QModelIndex &index) const
{
    const QColor base = option.palette.color(QPalette::Base);
    if (!Theme::isDarkColor(base) || !(index.flags() & Qt::ItemIsUserCheckable))
        return;
    QStyleOptionViewItem itemOption = option;
    // Fills in the features and check state from the model; the option passed to paint need not
    // carry them, and the test below and the style's indicator rectangle depend on them.
    initStyleOption(&itemOption, index);
    if (!(itemOption.features & QStyleOptionViewItem::HasCheckIndicator))
        return;
    const QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    const QRect box = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &itemOption, option.widget);
    if (box.isEmpty())
        return;

    const QColor text = option.palette.color(colorGroupOf(option.state), QPalette::Text);
    // The average of each channel: a text value of 240 on a base of 40 gives 140, which differs
    // from both.
    const QColor frame((text.red() + base.red()) / 2, (text.green() + base.green()) / 2, (text.blue() + base.blue()) / 2);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate(0.5, 0.5); // on the pixels the style's own frame takes
    painter->setPen(frame);
    painter->setBrush(Qt::NoBrush);
    // A one-pixel outline reaches one pixel beyond the given width and height, so both are reduced
    // by one to stay inside the box.
    painter->drawRect(box.adjusted(0, 0, -1, -1));
    painter->restore();
}

void FolderStatusDelegate::paintOptionsButton(QPainter *painter, const QStyleOptionViewItem &option) const
{
    QStyleOptionToolButton button;
    button.state = option.state;
    // Without this, the button would take on the row's selection and focus and change its look
    // with them.
    button.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    button.state |= QStyle::State_Raised;
    button.arrowType = Qt::NoArrow;
    button.subControls = QStyle::SC_ToolButton;
    button.rect = optionsButtonRect(option.rect, option.direction);
    button.icon = _iconMore;
    const int iconSize = QApplication::style()->pixelMetric(QStyle::PM_ButtonIconSize);
    button.iconSize = QSize(iconSize, iconSize);
    QApplication::style()->drawComplexControl(QStyle::CC_ToolButton, &button, painter);
}

bool FolderStatusDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                       const QModelIndex &index)
{
    switch (event->type()) {
    case QEvent::MouseButtonRelease:
        _pressedIndex = QModelIndex();
        break;
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
        if (auto view = qobject_cast<const QAbstractItemView *>(option.widget)) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            // With no button held the index is invalid, so plain hovering presses nothing. During
            // a drag it follows the mouse, and the view is repainted only when the row changes,
            // not at each move.
            const QModelIndex pressed = mouse->buttons() ? view->indexAt(mouse->pos()) : QModelIndex();
            if (pressed != _pressedIndex) {
                _pressedIndex = pressed;
                view->viewport()->update();
            }
        }
        break;
    default:
        break;
    }
    // Called for every event, including those handled above, so the base class can still toggle
    // check boxes.
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

QRect FolderStatusDelegate::optionsButtonRect(QRect within, Qt::LayoutDirection direction)
{
    const QFont font;
    // The row may be taller because of message boxes; cutting it to the header keeps the button
    // beside the name and detail lines. For a header of 74 at the row's top and a button 24 high,
    // it starts at 37 - 12 = 25.
    within.setHeight(rootFolderHeightWithoutErrors(QFontMetrics(font), QFontMetrics(makeAliasFont(font))));

    QStyle *style = QApplication::style();
    QStyleOptionToolButton button;
    const int iconSize = style->pixelMetric(QStyle::PM_ButtonIconSize);
    button.rect = within;
    button.iconSize = QSize(iconSize, iconSize);
    const QSize size = style->sizeFromContents(QStyle::CT_ToolButton, &button, button.iconSize);
    const int spacing = style->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);

    const QRect r(QPoint(within.right() - size.width() - spacing, within.top() + within.height() / 2 - size.height() / 2),
                  size);
    return QStyle::visualRect(direction, within, r);
}

QRect FolderStatusDelegate::addButtonRect(QRect within, Qt::LayoutDirection direction, const QWidget *widget)
{
    const QSize size = addButtonSize(QStyleOption(), widget);
    const QRect r(QPoint(within.left(), within.top() + within.height() / 2 - size.height() / 2), size);
    return QStyle::visualRect(direction, within, r);
}

QRect FolderStatusDelegate::errorsListRect(QRect within)
{
    const QFont font;
    // What remains is the area of all the message boxes, conflicts and information included. With
    // the header of 74 it starts 74 pixels below the row's top.
    within.setTop(within.top() + rootFolderHeightWithoutErrors(QFontMetrics(font), QFontMetrics(makeAliasFont(font))));
    return within;
}

void FolderStatusDelegate::slotStyleChanged()
{
    customizeStyle();
}

void FolderStatusDelegate::customizeStyle()
{
    // The icon is kept between paints instead of being made for each row, so a change of style has
    // to create it again.
    _iconMore = Theme::createColorAwareIcon(moreIcon);
}

} // namespace SKV
