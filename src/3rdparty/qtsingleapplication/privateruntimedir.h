// SPDX-License-Identifier: GPL-2.0-or-later
// The per-user private folder that holds the single-instance files (lock files, sockets,
// the shared-memory key), so that no other user can plant or read them.
#pragma once

#include <QString>

namespace SharedTools {

// "$XDG_RUNTIME_DIR/<name>", or "<temporary folder>/<name>-<uid>" without that variable;
// created with mode 0700. Empty, with a warning, when the folder is not a directory owned by
// this user (another user planted it) or cannot be created.
QString privateRuntimeDir(const QString &name);

} // namespace SharedTools
