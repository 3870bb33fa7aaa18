// SPDX-License-Identifier: GPL-2.0-or-later
#include "desktopsession.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>

namespace SKV {
namespace DesktopSession {

namespace {
// Answers both questions from Qt's platform name and tray support, unless a stored replacement
// comes first: isHeadless reads headlessOverride, isSystemTrayAvailable the function kept by
// trayCheck. chooseHeadlessPlatform must run before QGuiApplication reads QT_QPA_PLATFORM.
std::function<bool()> &trayCheck()
{
    static std::function<bool()> check;
    return check;
}

std::optional<bool> headlessOverride;
} // namespace

void chooseHeadlessPlatform()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

bool isHeadless()
{
    // This tests whether a value is set, not whether it is true, so an override of false also
    // wins.
    if (headlessOverride)
        return *headlessOverride;
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

void setHeadlessOverride(std::optional<bool> headless)
{
    headlessOverride = headless;
}

bool isSystemTrayAvailable()
{
    if (trayCheck())
        return trayCheck()();
    return !isHeadless() && QSystemTrayIcon::isSystemTrayAvailable();
}

void setSystemTrayCheck(std::function<bool()> check)
{
    trayCheck() = std::move(check);
}

} // namespace DesktopSession
} // namespace SKV
