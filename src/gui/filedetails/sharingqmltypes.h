// SPDX-License-Identifier: GPL-2.0-or-later
// The QML types of the file-details sharing views, registered with the tray's types.
#pragma once

namespace SKV {

void registerSharingQmlTypes(const char *module);

} // namespace SKV
