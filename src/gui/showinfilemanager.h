// SPDX-License-Identifier: GPL-2.0-or-later
// Shows a local file in the desktop's default file manager, selected where that manager can
// select files, and otherwise opens the folder that holds it.
#pragma once

#include <QString>

namespace SKV {

void showInFileManager(const QString &localPath);

// Forgets the default file manager and what it can do, found at the first call; for tests that
// change the desktop between calls.
void resetFileManagerLookup();

} // namespace SKV
