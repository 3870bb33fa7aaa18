// SPDX-License-Identifier: GPL-2.0-or-later
// How long something has kept going wrong, on the program's clock: a folder's failing runs, or
// its runs that each ask for another. The pause before the next try grows with that time, not
// with the number of tries, so a burst of quick tries moves it no further than one. The folder
// owns its streaks.
#pragma once

#include "clock.h"

#include <chrono>

namespace SKV {

class RetryStreak
{
public:
    // It went wrong again: the streak starts now unless it runs already.
    void extend()
    {
        if (!_since.isValid())
            _since.start();
        _length = _since.elapsed();
    }
    void end()
    {
        _since.invalidate();
        _length = std::chrono::milliseconds(0);
    }
    // From the first to the last time it went wrong; zero when no streak runs.
    std::chrono::milliseconds length() const { return _length; }

private:
    Stopwatch _since;
    std::chrono::milliseconds _length{0};
};

} // namespace SKV
