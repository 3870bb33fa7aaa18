// SPDX-License-Identifier: GPL-2.0-or-later
// Lets tests that need unreadable or read-only folders run as root too (as in containers).
#pragma once

namespace SKV {
namespace Test {

// Makes file mode bits bind the calling thread, dropping root's access override if it has
// one. Returns false when they still do not bind; callers then skip.
bool obeyFilePermissions();

} // namespace Test
} // namespace SKV
