// SPDX-License-Identifier: GPL-2.0-or-later
// The one-byte placeholder files of the virtual-file plug-ins: the checks before one is
// written and the writing itself. A placeholder is made complete under a hidden temporary
// name beside its target and then renamed over it, so a failure never leaves a half-made
// placeholder and never loses the file it was to replace. Stateless.
#pragma once

#include "result.h"
#include "vfs.h"

#include <QString>

#include <functional>

namespace SKV {

class SyncFileItem;

namespace PlaceholderFile {

// The whole content of a placeholder.
constexpr char content = Vfs::placeholderContent;

QString invalidModtimeError();

// Before a placeholder for item goes to path: a positive time, no symbolic link there, and
// no other file of more than one byte that differs from the item.
Result<void, QString> checkCreate(const QString &path, const SyncFileItem &item);

// Before the hydrated file of item at path is turned into a placeholder: no symbolic link,
// and the file still has the size and time discovery saw (_previousSize, _previousModtime),
// so an edit made since is not lost.
Result<void, QString> checkDehydrate(const QString &path, const SyncFileItem &item);

// Marks the finished temporary file before it is moved into place.
using Finisher = std::function<Result<void, QString>(const QString &temporaryPath)>;

// Writes a placeholder with the given time under a temporary name, lets finish mark it, and
// renames it over path. On failure the temporary file is gone and path is untouched; a
// failed rename reports renameError when one is given, else the system's text.
Result<void, QString> write(const QString &path, qint64 modtime, const Finisher &finish = {},
                            const QString &renameError = {});

} // namespace PlaceholderFile
} // namespace SKV
