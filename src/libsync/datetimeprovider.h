// SPDX-License-Identifier: GPL-2.0-or-later
// The library's clock: code that needs "now" owns one, so that tests can put another in its
// place.
#pragma once

#include <QDate>
#include <QDateTime>

namespace SKV {

class DateTimeProvider
{
public:
    virtual ~DateTimeProvider();

    virtual QDateTime currentDateTime() const;
    virtual QDate currentDate() const;
};

} // namespace SKV
