// SPDX-License-Identifier: GPL-2.0-or-later
// A slide show of captioned pictures: cross-fades and slides between them, steps forward on a
// timer while started, and reports clicks. The welcome page owns one through its form.
#pragma once

#include <QBasicTimer>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QVector>
#include <QWidget>

class QVariantAnimation;

namespace SKV {

class SlideShow : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)
    Q_PROPERTY(int currentSlide READ currentSlide WRITE setCurrentSlide NOTIFY currentSlideChanged)

public:
    explicit SlideShow(QWidget *parent = nullptr);

    void addSlide(const QPixmap &pixmap, const QString &label);

    bool isActive() const;

    int interval() const { return _interval; }
    void setInterval(int interval);

    int currentSlide() const { return _currentIndex; }
    void setCurrentSlide(int index);

    QSize sizeHint() const override;

public Q_SLOTS:
    // A positive interval replaces the current one; (re)starts the timer.
    void startShow(int interval = 0);
    void stopShow();
    // Both do nothing while the show has no slides.
    void nextSlide();
    void prevSlide();
    // Stops the show and removes every slide; the current index stays.
    void reset();

Q_SIGNALS:
    void clicked();
    void currentSlideChanged(int index);
    void intervalChanged();

protected:
    void timerEvent(QTimerEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QRect captionArea() const;
    void drawSlide(QPainter *painter, int index);
    int slideCount() const { return _labels.size(); }

    bool _reverse = false;
    int _interval = 3500;
    int _currentIndex = 0;
    QPoint _pressPoint;
    QBasicTimer _timer;
    QStringList _labels;
    QVector<QPixmap> _pixmaps;
    QPointer<QVariantAnimation> _animation;
};

} // namespace SKV
