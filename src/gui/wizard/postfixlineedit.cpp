// SPDX-License-Identifier: GPL-2.0-or-later
#include "postfixlineedit.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace SKV {

namespace {
// Space between the typed text and the postfix.
const int postfixSpacing = 4;
// The postfix sits a little lower than the contents rectangle's top to meet the text's baseline.
const int postfixTopOffset = 3;
} // namespace

PostfixLineEdit::PostfixLineEdit(QWidget *parent)
    : QLineEdit(parent)
{
}

// Measures in fractions of a pixel and rounds once, for the postfix as a whole.
int PostfixLineEdit::postfixWidth() const
{
    return qRound(QFontMetricsF(font()).horizontalAdvance(_postfix));
}

void PostfixLineEdit::setPostfix(const QString &postfix)
{
    _postfix = postfix;
    QMargins margins = textMargins();
    // Adds to the margin already there: a postfix 30 pixels wide raises a right margin of 0 to 34.
    margins.setRight(margins.right() + postfixWidth() + postfixSpacing);
    setTextMargins(margins);
}

QString PostfixLineEdit::fullText() const
{
    return text() + _postfix;
}

void PostfixLineEdit::setFullText(const QString &text)
{
    QString prefixString = text;
    // With the postfix "/dav", "host/dav" becomes "host" while "host/DAV" stays whole. An empty
    // postfix matches and cuts nothing.
    if (prefixString.endsWith(_postfix))
        prefixString.chop(_postfix.length());
    setText(prefixString);
}

void PostfixLineEdit::paintEvent(QPaintEvent *event)
{
    // The base paints first; its background would otherwise cover the postfix.
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));

    // In a field 200 pixels wide, rect().right() is 199; a 30 pixel postfix gives 169 here and a
    // left edge of 165 below.
    const int start = rect().right() - postfixWidth();
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    QRect postfixRect = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    postfixRect.setTop(postfixRect.top() + postfixTopOffset);
    postfixRect.setLeft(start - postfixSpacing);
    painter.drawText(postfixRect, _postfix);
}

} // namespace SKV
