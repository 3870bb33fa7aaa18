// SPDX-License-Identifier: GPL-2.0-or-later
// The program's freedesktop integration: the autostart entry, GTK bookmarks of sync folders
// and, for the AppImage build, the handler of the edit-locally URL scheme. Stateless; the
// application, the wizards and the folder manager call these from the GUI thread.
#pragma once

#include <QString>

namespace SKV {
namespace Utility {

// Reverse-domain identifier of the program's desktop entries; ends with the lower-case
// application name.
constexpr const char desktopEntryId[] = "example.vantora.vantora";
constexpr const char xdgMimeProgram[] = "xdg-mime";
constexpr int xdgMimeTimeoutMsecs = 30000;

QString desktopFileName();
QString autostartFilePath();
QString gtkBookmarksFilePath();

bool hasLaunchOnStartup(const QString &appName);
bool hasSystemLaunchOnStartup(const QString &appName);
void setLaunchOnStartup(const QString &appName, const QString &guiName, bool enable);

void setupFavLink(const QString &folder);
void removeFavLink(const QString &folder);

void registerUriHandlerForLocalEditing();

} // namespace Utility
} // namespace SKV
