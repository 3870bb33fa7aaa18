// SPDX-License-Identifier: GPL-2.0-or-later
// Where a user wants an item's content to live when virtual files are in use, and the
// hydration state that results. The journal stores pin states; the Vfs reads them.
#pragma once

#include <QObject>

namespace SKV {
Q_NAMESPACE

enum class PinState {
    Inherited = 0,
    AlwaysLocal = 1,
    OnlineOnly = 2,
    Unspecified = 3,
};
Q_ENUM_NS(PinState)

enum class VfsItemAvailability {
    AlwaysLocal = 0,
    AllHydrated = 1,
    Mixed = 2,
    AllDehydrated = 3,
    OnlineOnly = 4,
};
Q_ENUM_NS(VfsItemAvailability)

} // namespace SKV
