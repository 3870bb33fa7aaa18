// SPDX-License-Identifier: GPL-2.0-or-later
// Lets the error blacklist's wall clock follow a test clock, from a start the test picks, for as
// long as it lives: back-offs then end when the test moves its clock, not when real time passes.
#pragma once

#include "clock.h"
#include "errorblacklistclock.h"

#include <QDateTime>

namespace SKV {
namespace Test {

class BlacklistTime
{
public:
    explicit BlacklistTime(const Clock &clock, const QDateTime &start = QDateTime::currentDateTimeUtc())
    {
        const qint64 offset = start.toMSecsSinceEpoch() - clock.now().count();
        ErrorBlacklistClock::setSource([&clock, offset] { return offset + clock.now().count(); });
    }
    ~BlacklistTime() { ErrorBlacklistClock::setSource({}); }
    BlacklistTime(const BlacklistTime &) = delete;
    BlacklistTime &operator=(const BlacklistTime &) = delete;
};

} // namespace Test
} // namespace SKV
