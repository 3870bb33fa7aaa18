// SPDX-License-Identifier: GPL-2.0-or-later
// A clock that moves only when the test says so. Timers made by it fire, in due order, while
// advance() passes their time; sleep() moves the time without firing anything (like a real
// blocked thread) and counts what was slept.
#pragma once

#include "clock.h"

#include <QList>
#include <QPointer>

namespace SKV {
namespace Test {

class ManualClock : public Clock
{
public:
    // Installs itself as the process-wide clock until destroyed.
    ManualClock();
    ~ManualClock() override;

    std::chrono::milliseconds now() const override { return _now; }
    Timer *createTimer(QObject *parent) override;
    void sleep(std::chrono::milliseconds duration) override;

    // Moves the time forward, firing every timer that falls due on the way.
    void advance(std::chrono::milliseconds duration);
    std::chrono::milliseconds slept() const { return _slept; }
    int sleepCount() const { return _sleepCount; }

private:
    friend class ManualTimer;
    std::chrono::milliseconds _now{1000000};
    std::chrono::milliseconds _slept{0};
    int _sleepCount = 0;
    QList<QPointer<class ManualTimer>> _timers;
};

} // namespace Test
} // namespace SKV
