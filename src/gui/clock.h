// SPDX-License-Identifier: GPL-2.0-or-later
// Monotonic time and timers of the program, behind one seam: every timer and elapsed-time
// check of the application, accounts and folders goes through the process-wide clock, so
// tests drive them with a manual clock instead of waiting.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>

namespace SKV {

// A timer made by a clock. Like QTimer: repeating unless single-shot, emits timeout().
class Timer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    void setInterval(std::chrono::milliseconds interval) { _interval = interval; }
    std::chrono::milliseconds interval() const { return _interval; }
    void setSingleShot(bool singleShot) { _singleShot = singleShot; }
    bool isSingleShot() const { return _singleShot; }

    virtual void start() = 0;
    void start(std::chrono::milliseconds interval)
    {
        setInterval(interval);
        start();
    }
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

Q_SIGNALS:
    void timeout();

private:
    std::chrono::milliseconds _interval{0};
    bool _singleShot = false;
};

class Clock
{
public:
    virtual ~Clock();

    // Monotonic time since an arbitrary start.
    virtual std::chrono::milliseconds now() const = 0;
    // A new stopped timer owned by the parent.
    virtual Timer *createTimer(QObject *parent) = 0;
    // Blocks the calling thread; only start-up does this, before the event loop runs.
    virtual void sleep(std::chrono::milliseconds duration) = 0;

    // Calls the function once after the delay, unless the context is gone by then.
    void singleShot(std::chrono::milliseconds delay, QObject *context, std::function<void()> function);

    // The process-wide clock: the steady system clock unless a test set another one.
    static Clock *instance();
    // Not owned; nullptr restores the system clock.
    static void setInstance(Clock *clock);
};

// Elapsed time measured on the process-wide clock.
class Stopwatch
{
public:
    void start() { _start = Clock::instance()->now(); _valid = true; }
    void invalidate() { _valid = false; }
    bool isValid() const { return _valid; }
    std::chrono::milliseconds elapsed() const { return Clock::instance()->now() - _start; }

private:
    std::chrono::milliseconds _start{0};
    bool _valid = false;
};

} // namespace SKV
