// SPDX-License-Identifier: GPL-2.0-or-later
#include "watcherreports.h"

namespace SKV {

// Keeps the reported paths in a set: a repeated report changes nothing, and contains() matches the
// exact, case-sensitive string.
void WatcherReports::clear()
{
    _paths.clear();
}

void WatcherReports::add(const QString &relativePath)
{
    _paths.insert(relativePath);
}

bool WatcherReports::contains(const QString &relativePath) const
{
    return _paths.contains(relativePath);
}

} // namespace SKV
