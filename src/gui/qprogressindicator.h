// SPDX-License-Identifier: GPL-2.0-or-later
// A small busy spinner: twelve rounded capsules in a ring fading to transparent, turning by one
// capsule per step. Setup pages own one as a child, start it while a check runs and stop it after.
#pragma once

#include <QColor>
#include <QWidget>

class QProgressIndicator : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int delay READ animationDelay WRITE setAnimationDelay)
    Q_PROPERTY(bool displayedWhenStopped READ isDisplayedWhenStopped WRITE setDisplayedWhenStopped)
    Q_PROPERTY(QColor color READ color WRITE setColor)
public:
    explicit QProgressIndicator(QWidget *parent = nullptr);

    int animationDelay() const { return _delay; }
    bool isAnimated() const;
    bool isDisplayedWhenStopped() const { return _displayedWhenStopped; }
    const QColor &color() const { return _color; }

    QSize sizeHint() const override;
    int heightForWidth(int w) const override;

public Q_SLOTS:
    // Resets the rotation; starts the timer unless it runs already.
    void startAnimation();
    void stopAnimation();
    // Milliseconds between two steps; a running timer restarts with it, a stopped one stays stopped.
    void setAnimationDelay(int delay);
    void setDisplayedWhenStopped(bool state);
    void setColor(const QColor &color);

protected:
    void timerEvent(QTimerEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int _angle = 0;
    int _timerId = -1;
    int _delay = 40;
    bool _displayedWhenStopped = false;
    QColor _color = Qt::black;
};
