// SPDX-License-Identifier: GPL-2.0-or-later
// Pictures a small real server hands out, made without a display: avatars (a user's initials
// on a colour of their own, as PNG) and the file-type and activity icons (SVG).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace SKV {
namespace Test {
namespace DemoImages {

// A square PNG of size x size pixels (kept between 16 and 512) with the initials of the
// display name; the colour follows the user id.
QByteArray avatarPng(const QString &userId, const QString &displayName, int size);
// "A" for "alice", "AA" for "Alice Arden": at most two letters or digits, "?" without any.
QString initials(const QString &displayName);

// The icon names the server serves ("text", "folder", "add-color", ...), and one of them as
// SVG; empty for an unknown name.
QStringList iconNames();
QByteArray iconSvg(const QString &name);
// The file-type icon name for a MIME type (as the server names its icons).
QString fileTypeIconName(const QString &mimeType, bool isFolder);

} // namespace DemoImages
} // namespace Test
} // namespace SKV
