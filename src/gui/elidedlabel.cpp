// SPDX-License-Identifier: GPL-2.0-or-later
#include "elidedlabel.h"

#include <QResizeEvent>

namespace SKV {

// Keeps the whole text in _text and gives QLabel the form to draw. Each resize elides again from
// _text, never from the already shortened text, so a label that widens gets its words back.
ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
    , _text(text)
{
}

ElidedLabel::~ElidedLabel() = default;

void ElidedLabel::setText(const QString &text)
{
    _text = text;
    QLabel::setText(text);
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode elideMode)
{
    _elideMode = elideMode;
    update();
}

QSize ElidedLabel::minimumSizeHint() const
{
    QSize size = QLabel::minimumSizeHint();
    // The width of four capital Ms and an ellipsis is only an upper limit: a shorter text keeps
    // its own smaller width.
    if (_elideMode != Qt::ElideNone)
        size.setWidth(qMin(size.width(), fontMetrics().horizontalAdvance(QStringLiteral("MMMM\u2026"))));
    return size;
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    QLabel::setText(fontMetrics().elidedText(_text, _elideMode, event->size().width()));
}

} // namespace SKV
