// SPDX-License-Identifier: GPL-2.0-or-later
// Shortens, for the rest of a test case, the silence after which the silent-request guard takes
// a request's connection for dead, and with it the pace and the time-out of its probe (the
// time-out below the pace, as in the program). Header only.
#pragma once

#include "silentrequestguard.h"

#include <utility>

namespace SKV {
namespace Test {

class ShortSilence
{
public:
    explicit ShortSilence(int msec)
        : _silence(std::exchange(SilentRequestGuard::silenceMsec, msec))
        , _interval(std::exchange(SilentRequestGuard::probeIntervalMsec, msec))
        , _timeout(std::exchange(SilentRequestGuard::probeTimeoutMsec, msec / 2))
    {
    }
    ~ShortSilence()
    {
        SilentRequestGuard::silenceMsec = _silence;
        SilentRequestGuard::probeIntervalMsec = _interval;
        SilentRequestGuard::probeTimeoutMsec = _timeout;
    }

    ShortSilence(const ShortSilence &) = delete;
    ShortSilence &operator=(const ShortSilence &) = delete;

private:
    int _silence;
    int _interval;
    int _timeout;
};

} // namespace Test
} // namespace SKV
