// SPDX-License-Identifier: GPL-2.0-or-later
// The wall-clock time that error blacklist entries are stamped with and their back-offs are
// measured against. One process-wide source, so that a test moves back-offs with its own clock.
#pragma once

#include <QtGlobal>

#include <functional>

namespace SKV {

class ErrorBlacklistClock
{
public:
    // Milliseconds since the epoch.
    using Source = std::function<qint64()>;

    static qint64 nowMSecs();
    static qint64 nowSecs() { return nowMSecs() / 1000; }
    // An empty source restores the system's wall clock.
    static void setSource(Source source);
};

} // namespace SKV
