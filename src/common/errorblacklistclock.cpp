// SPDX-License-Identifier: GPL-2.0-or-later
#include "errorblacklistclock.h"

#include <QDateTime>

namespace SKV {

namespace {
    ErrorBlacklistClock::Source &source()
    {
        // Built at first use, so it exists even for a call from another file's static initialiser;
        // while it is empty, nowMSecs() reads the system clock.
        static ErrorBlacklistClock::Source current;
        return current;
    }
} // namespace

qint64 ErrorBlacklistClock::nowMSecs()
{
    return source() ? source()() : QDateTime::currentMSecsSinceEpoch();
}

void ErrorBlacklistClock::setSource(Source newSource)
{
    source() = std::move(newSource);
}

} // namespace SKV
