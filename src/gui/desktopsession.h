// SPDX-License-Identifier: GPL-2.0-or-later
// What the desktop offers the program: a display at all, and a system tray. Without a display
// the program runs headless on the offscreen platform: no tray, no windows, no modal boxes.
#pragma once

#include <functional>
#include <optional>

namespace SKV {
namespace DesktopSession {

// Before the application object exists: with neither DISPLAY nor WAYLAND_DISPLAY and no
// platform chosen by the user, choose the offscreen platform.
void chooseHeadlessPlatform();

// The program runs without a display (offscreen or minimal platform).
bool isHeadless();
// Tests on the offscreen platform play a desktop; an empty value restores the real answer.
void setHeadlessOverride(std::optional<bool> headless);

// Whether a system tray is there; never while headless unless a test replaced the check.
bool isSystemTrayAvailable();
// Tests replace the check; an empty function restores the toolkit's.
void setSystemTrayCheck(std::function<bool()> check);

} // namespace DesktopSession
} // namespace SKV
