// SPDX-License-Identifier: GPL-2.0-or-later
#include "slideshow.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTimerEvent>
#include <QVariantAnimation>

namespace SKV {

namespace {
// Keeps pictures and captions in two parallel lists and paints one pair, or two during a
// transition. The timer, the next and previous slots and the property setter meet in
// setCurrentSlide, which starts the animation and moves the index at once. Each animation tick
// only requests a repaint; paintEvent derives opacity and offset from the animation's clock. The
// animation deletes itself when it stops, so a null _animation pointer means that no transition is
// running.
const int transitionDuration = 1000;
// How far (in pixels) a slide travels while it fades in or out.
const qreal slideDistance = 400;
// Space between a picture and its caption.
const int captionSpacing = 6;
// Room around a caption, so that it never touches the widget's edges.
const int captionMargin = 12;
// Bottom alignment makes the top of the caption's rectangle the lower limit for the picture in
// drawSlide.
const int captionFlags = Qt::AlignBottom | Qt::AlignHCenter | Qt::TextWordWrap;
} // namespace

SlideShow::SlideShow(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
}

void SlideShow::addSlide(const QPixmap &pixmap, const QString &label)
{
    // Both lists must grow together: an index picks the caption and the picture, and slideCount
    // looks at the captions only.
    _labels += label;
    _pixmaps += pixmap;
    updateGeometry();
}

bool SlideShow::isActive() const
{
    return _timer.isActive();
}

void SlideShow::setInterval(int interval)
{
    if (interval == _interval)
        return;
    _interval = interval;
    if (_timer.isActive())
        _timer.start(_interval, this);
    Q_EMIT intervalChanged();
}

void SlideShow::setCurrentSlide(int index)
{
    if (index == _currentIndex)
        return;

    // A change during a running transition reuses the animation: start value and elapsed time
    // stay, only the target moves. Going from 0 to 1 and then asking for 2 continues as a fade
    // from 0 to 2.
    if (!_animation) {
        _animation = new QVariantAnimation(this);
        _animation->setDuration(transitionDuration);
        _animation->setEasingCurve(QEasingCurve::OutCubic);
        _animation->setStartValue(static_cast<qreal>(_currentIndex));
        connect(_animation.data(), &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    }
    _animation->setEndValue(static_cast<qreal>(index));
    _animation->start(QAbstractAnimation::DeleteWhenStopped);

    _reverse = index < _currentIndex;
    _currentIndex = index;
    // Restarting gives the new slide a full interval, also after a manual step.
    if (_timer.isActive())
        _timer.start(_interval, this);
    update();
    Q_EMIT currentSlideChanged(index);
}

QSize SlideShow::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    QSize labelSize(0, 0);
    for (const QString &label : _labels)
        labelSize = labelSize.expandedTo(metrics.boundingRect(captionArea(), Qt::TextWordWrap, label).size());
    QSize pixmapSize(0, 0);
    // Dividing by the pixel ratio turns device pixels into the logical pixels that layouts use.
    for (const QPixmap &pixmap : _pixmaps)
        pixmapSize = pixmapSize.expandedTo(pixmap.size() / pixmap.devicePixelRatioF());
    // A 200x30 caption and a 300x180 picture give max(224, 300) = 300 by 30 + 12 + 6 + 180 = 228.
    return {qMax(labelSize.width() + 2 * captionMargin, pixmapSize.width()),
            labelSize.height() + captionMargin + captionSpacing + pixmapSize.height()};
}

void SlideShow::startShow(int interval)
{
    if (interval > 0)
        _interval = interval;
    _timer.start(_interval, this);
}

void SlideShow::stopShow()
{
    _timer.stop();
}

void SlideShow::nextSlide()
{
    // Without slides there is nothing to step to (and the modulo would divide by zero).
    if (slideCount() == 0)
        return;
    setCurrentSlide((_currentIndex + 1) % slideCount());
    // Wrapping from the last slide to the first lowers the index, which setCurrentSlide takes for
    // a backward step. This override comes before the queued repaint, so the slides still travel
    // forward.
    _reverse = false;
}

void SlideShow::prevSlide()
{
    if (slideCount() == 0)
        return;
    setCurrentSlide(_currentIndex > 0 ? _currentIndex - 1 : slideCount() - 1);
    _reverse = true;
}

void SlideShow::reset()
{
    stopShow();
    _pixmaps.clear();
    _labels.clear();
    updateGeometry();
    update();
}

void SlideShow::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == _timer.timerId())
        nextSlide();
}

void SlideShow::mousePressEvent(QMouseEvent *event)
{
    _pressPoint = event->pos();
}

void SlideShow::mouseReleaseEvent(QMouseEvent *event)
{
    // A press that moved as far as a drag, or a release during a transition, is no click.
    if (!_animation && (event->pos() - _pressPoint).manhattanLength() < QApplication::startDragDistance())
        Q_EMIT clicked();
}

void SlideShow::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);

    if (!_animation) {
        drawSlide(&painter, _currentIndex);
        return;
    }

    const int from = _animation->startValue().toInt();
    const int to = _animation->endValue().toInt();
    // The eased progress drives both slides. Halfway, at 500 ms, OutCubic gives 0.875: the old
    // slide has opacity 0.125 and is shifted by 350 pixels, the new one has 0.875 and is still 50
    // pixels from its place.
    const qreal progress = _animation->easingCurve().valueForProgress(
        static_cast<qreal>(_animation->currentTime()) / static_cast<qreal>(_animation->duration()));
    const qreal direction = _reverse ? -1 : 1;

    painter.setOpacity(1 - progress);
    painter.translate(-direction * slideDistance * progress, 0);
    drawSlide(&painter, from);

    painter.resetTransform();
    painter.setOpacity(progress);
    painter.translate(direction * slideDistance * (1 - progress), 0);
    drawSlide(&painter, to);
}

QRect SlideShow::captionArea() const
{
    return rect().adjusted(captionMargin, 0, -captionMargin, -captionMargin);
}

void SlideShow::drawSlide(QPainter *painter, int index)
{
    // value() yields an empty caption or picture for an index outside the lists, so painting after
    // reset() is harmless.
    const QString label = _labels.value(index);
    const QRect labelRect = style()->itemTextRect(fontMetrics(), captionArea(), captionFlags, isEnabled(), label);
    style()->drawItemText(painter, labelRect, Qt::AlignCenter | Qt::TextWordWrap, palette(), isEnabled(), label,
                          QPalette::WindowText);

    const QPixmap pixmap = _pixmaps.value(index);
    const QRect pixmapRect(0, 0, width(), labelRect.top() - captionSpacing);
    style()->drawItemPixmap(painter, pixmapRect, Qt::AlignCenter, pixmap);
}

} // namespace SKV
