// SPDX-License-Identifier: GPL-2.0-or-later
#include "wrappingcheckbox.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace SKV {

namespace {
// Lays out and paints a check box whose text may take several lines. Layouts ask heightForWidth()
// for the height at a given width, and it measures the text in the space that indicatorRoom()
// leaves. paintEvent() uses the same space and the same text flags, so the drawn lines break where
// they were measured.
constexpr int textFlags = Qt::TextWordWrap | Qt::TextShowMnemonic;
} // namespace

WrappingCheckBox::WrappingCheckBox(QWidget *parent)
    : QCheckBox(parent)
{
    QSizePolicy policy = sizePolicy();
    // Preferred lets a layout shrink the box below its one-line size hint, down to
    // minimumSizeHint(); QCheckBox's own Minimum policy would not.
    policy.setHorizontalPolicy(QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingCheckBox::indicatorRoom() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this)
        + style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this);
}

QSize WrappingCheckBox::minimumSizeHint() const
{
    // As narrow as the widest word allows.
    int widest = 0;
    for (const QString &word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        widest = qMax(widest, fontMetrics().horizontalAdvance(QString(word).remove(QLatin1Char('&'))));
    const int width = indicatorRoom() + widest + 2;
    return QSize(width, heightForWidth(width));
}

bool WrappingCheckBox::hasHeightForWidth() const
{
    return true;
}

QRect WrappingCheckBox::textRect(int width) const
{
    const int textWidth = qMax(1, width - indicatorRoom());
    return fontMetrics().boundingRect(QRect(0, 0, textWidth, QWIDGETSIZE_MAX), textFlags, text());
}

int WrappingCheckBox::heightForWidth(int width) const
{
    return qMax(QCheckBox::sizeHint().height(), textRect(width).height() + 2);
}

void WrappingCheckBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The indicator at the top of the first line, the text beside it, wrapped.
    option.text.clear();
    // One line high, so the style centres the indicator on the first line and not on the whole
    // box.
    option.rect.setHeight(QCheckBox::sizeHint().height());
    painter.drawControl(QStyle::CE_CheckBox, option);

    QStyleOptionButton textOption;
    initStyleOption(&textOption);
    const QRect area = QStyle::visualRect(layoutDirection(), rect(),
                                          QRect(indicatorRoom(), 0, width() - indicatorRoom(), height()));
    // With a one-line height of 20 and a font height of 16, the text starts 2 pixels down, level
    // with the indicator.
    const int textTop = qMax(0, (QCheckBox::sizeHint().height() - fontMetrics().height()) / 2);
    painter.drawItemText(area.adjusted(0, textTop, 0, 0), QStyle::visualAlignment(layoutDirection(), Qt::AlignLeft | Qt::AlignTop) | textFlags,
                         textOption.palette, isEnabled(), text(), QPalette::WindowText);
}

bool WrappingCheckBox::hitButton(const QPoint &pos) const
{
    // The wrapped lines below the first take clicks too.
    return rect().contains(pos);
}

} // namespace SKV
