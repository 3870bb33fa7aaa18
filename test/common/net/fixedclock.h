// SPDX-License-Identifier: GPL-2.0-or-later
// A clock that always tells the same time, for code that takes a DateTimeProvider.
#pragma once

#include "datetimeprovider.h"

namespace SKV {
namespace Test {

class FixedClock : public DateTimeProvider
{
public:
    explicit FixedClock(const QDateTime &now)
        : _now(now)
    {
    }
    QDateTime currentDateTime() const override { return _now; }
    QDate currentDate() const override { return _now.date(); }

private:
    QDateTime _now;
};

} // namespace Test
} // namespace SKV
