// SPDX-License-Identifier: GPL-2.0-or-later
#include "manualclock.h"

#include <algorithm>

namespace SKV {
namespace Test {

// Replaces the process-wide Clock with one whose time moves only through sleep() and advance(). A
// started timer just notes when it is due; advance() picks the earliest due timer, moves the time
// there and fires it, until none is due by the target. The clock watches its timers through
// QPointer, as their parents may delete them first, and its destructor clears their pointers back
// to it.
class ManualTimer : public Timer
{
public:
    ManualTimer(ManualClock *clock, QObject *parent)
        : Timer(parent)
        , _clock(clock)
    {
    }
    void start() override
    {
        // A timer of an object that outlived its test's clock never fires.
        _active = _clock != nullptr;
        _due = _clock ? _clock->now() + interval() : std::chrono::milliseconds(0);
    }
    void forgetClock() { _clock = nullptr; }
    void stop() override { _active = false; }
    bool isActive() const override { return _active; }

    std::chrono::milliseconds due() const { return _due; }
    void fire()
    {
        // The state is updated before the signal, so a receiver's own start() or stop() holds. A
        // repeating interval of 0 counts as 1 ms, or advance() would never get past it.
        if (isSingleShot())
            _active = false;
        else
            _due += std::max(interval(), std::chrono::milliseconds(1));
        Q_EMIT timeout();
    }

private:
    ManualClock *_clock;
    bool _active = false;
    std::chrono::milliseconds _due{0};
};

ManualClock::ManualClock()
{
    Clock::setInstance(this);
}

ManualClock::~ManualClock()
{
    for (const QPointer<ManualTimer> &timer : qAsConst(_timers)) {
        if (timer)
            timer->forgetClock();
    }
    Clock::setInstance(nullptr);
}

Timer *ManualClock::createTimer(QObject *parent)
{
    auto *timer = new ManualTimer(this, parent);
    _timers.append(timer);
    return timer;
}

void ManualClock::sleep(std::chrono::milliseconds duration)
{
    // Fires no timers; those that fell due meanwhile wait for the next advance().
    _now += duration;
    _slept += duration;
    ++_sleepCount;
}

void ManualClock::advance(std::chrono::milliseconds duration)
{
    const auto target = _now + duration;
    for (;;) {
        // Searched anew each round, since a receiver may start, stop or delete timers. For a 100
        // ms repeating timer started at 0, advance(250) fires at 100 and 200 and ends at 250.
        ManualTimer *next = nullptr;
        for (const QPointer<ManualTimer> &timer : qAsConst(_timers)) {
            if (timer && timer->isActive() && timer->due() <= target && (!next || timer->due() < next->due()))
                next = timer;
        }
        if (!next)
            break;
        _now = std::max(_now, next->due());
        next->fire();
    }
    // A timer's receiver may have slept past the target: time never runs back.
    _now = std::max(_now, target);
    _timers.removeAll(nullptr);
}

} // namespace Test
} // namespace SKV
