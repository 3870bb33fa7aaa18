// SPDX-License-Identifier: GPL-2.0-or-later
#include "clock.h"

#include <QThread>
#include <QTimer>

namespace SKV {

namespace {

class SystemTimer : public Timer
{
public:
    explicit SystemTimer(QObject *parent)
        : Timer(parent)
    {
        // The folder's 2 s self-schedule and the pauses between runs are latency users see;
        // coarse timers may fire 5% late.
        _timer.setTimerType(Qt::PreciseTimer);
        connect(&_timer, &QTimer::timeout, this, &Timer::timeout);
    }
    void start() override
    {
        _timer.setSingleShot(isSingleShot());
        _timer.start(interval());
    }
    void stop() override { _timer.stop(); }
    bool isActive() const override { return _timer.isActive(); }

private:
    QTimer _timer;
};

class SystemClock : public Clock
{
public:
    std::chrono::milliseconds now() const override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
    Timer *createTimer(QObject *parent) override { return new SystemTimer(parent); }
    void sleep(std::chrono::milliseconds duration) override
    {
        QThread::msleep(static_cast<unsigned long>(duration.count()));
    }
};

SystemClock systemClock;
Clock *currentClock = &systemClock;

} // namespace

Clock::~Clock() = default;

void Clock::singleShot(std::chrono::milliseconds delay, QObject *context, std::function<void()> function)
{
    // The context owns the timer, so the call dies with it.
    Timer *timer = createTimer(context);
    timer->setSingleShot(true);
    QObject::connect(timer, &Timer::timeout, timer, [timer, function = std::move(function)] {
        timer->deleteLater();
        function();
    });
    timer->start(delay);
}

Clock *Clock::instance()
{
    return currentClock;
}

void Clock::setInstance(Clock *clock)
{
    currentClock = clock ? clock : &systemClock;
}

} // namespace SKV
