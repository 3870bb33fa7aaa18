// SPDX-License-Identifier: GPL-2.0-or-later
#include "datetimeprovider.h"

namespace SKV {

// Reads the system clock afresh on each call and returns local time, caching nothing.
DateTimeProvider::~DateTimeProvider() = default;

QDateTime DateTimeProvider::currentDateTime() const
{
    return QDateTime::currentDateTime();
}

QDate DateTimeProvider::currentDate() const
{
    return QDate::currentDate();
}

} // namespace SKV
