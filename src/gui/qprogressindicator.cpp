// SPDX-License-Identifier: GPL-2.0-or-later
#include "qprogressindicator.h"

#include <QPainter>

namespace {
// Draws a ring of capsules and turns it with the widget's own timer. _timerId doubles as the
// running state, with -1 for stopped, so the methods that start or kill the timer must keep it in
// step. Each timer event advances _angle and requests a repaint, and painting derives its measures
// from the current widget size.
const int capsuleCount = 12;
// Gives 30 degrees. This is an integer division, so a count that does not divide 360 would leave
// an uneven gap in the ring.
const int stepDegrees = 360 / capsuleCount;
const int defaultSide = 20;
const qreal innerRadiusFactor = 0.38;
// Capsules of large spinners are relatively thinner.
const int thinCapsuleAbove = 32;
const qreal thinCapsuleFactor = 0.23;
const qreal thickCapsuleFactor = 0.35;
} // namespace

QProgressIndicator::QProgressIndicator(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

bool QProgressIndicator::isAnimated() const
{
    return _timerId != -1;
}

void QProgressIndicator::startAnimation()
{
    _angle = 0;
    // A second timer would overwrite the first one's id, and the first could then no longer be
    // killed.
    if (_timerId == -1)
        _timerId = startTimer(_delay, Qt::CoarseTimer);
}

void QProgressIndicator::stopAnimation()
{
    if (_timerId != -1)
        killTimer(_timerId);
    _timerId = -1;
    update();
}

void QProgressIndicator::setAnimationDelay(int delay)
{
    const bool running = _timerId != -1;
    if (running)
        killTimer(_timerId);
    _delay = delay;
    _timerId = running ? startTimer(_delay, Qt::CoarseTimer) : -1;
}

void QProgressIndicator::setDisplayedWhenStopped(bool state)
{
    _displayedWhenStopped = state;
    update();
}

void QProgressIndicator::setColor(const QColor &color)
{
    _color = color;
    update();
}

QSize QProgressIndicator::sizeHint() const
{
    return QSize(defaultSide, defaultSide);
}

int QProgressIndicator::heightForWidth(int w) const
{
    return w;
}

void QProgressIndicator::timerEvent(QTimerEvent * /*event*/)
{
    // Wraps at a full turn: 330 + 30 gives 0.
    _angle = (_angle + stepDegrees) % 360;
    update();
}

void QProgressIndicator::paintEvent(QPaintEvent * /*event*/)
{
    if (!_displayedWhenStopped && !isAnimated())
        return;

    const int side = qMin(width(), height());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // For a side of 20: outer radius 9.5 rounds to 10, inner radius 3.61 to 4, length is 6, width
    // 2.1 rounds to 2 and the corner radius is 1.
    const int outerRadius = qRound((side - 1) * 0.5);
    const int innerRadius = qRound((side - 1) * 0.5 * innerRadiusFactor);
    const int capsuleLength = outerRadius - innerRadius;
    const int capsuleWidth = qRound(capsuleLength * (side > thinCapsuleAbove ? thinCapsuleFactor : thickCapsuleFactor));
    const int cornerRadius = capsuleWidth / 2;

    for (int i = 0; i < capsuleCount; ++i) {
        QColor color = _color;
        // Capsule 0 is opaque, capsule 6 half transparent, and capsule 11 keeps about 8 percent.
        color.setAlphaF(1.0f - (static_cast<float>(i) / static_cast<float>(capsuleCount)));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.save();
        painter.translate(rect().center());
        // Each capsule trails the one before by a step, so the fading tail lies behind the
        // clockwise turn.
        painter.rotate(_angle - i * stepDegrees);
        painter.drawRoundedRect(qRound(-capsuleWidth * 0.5), -(innerRadius + capsuleLength), capsuleWidth,
                                capsuleLength, cornerRadius, cornerRadius);
        painter.restore();
    }
}
