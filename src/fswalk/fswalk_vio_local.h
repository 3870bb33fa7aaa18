// SPDX-License-Identifier: GPL-2.0-or-later
// Plain reading of local directories for discovery: open, read entry by entry, close,
// and stat one path. Re-entrant; each call only touches its own handle and entry.
#pragma once

#include "fswalk_file_stat.h"

#include <QString>
#include <memory>

namespace SKV {
class Vfs;
}

struct fswalk_vio_handle_t;

// Null on failure, with errno as the operating system left it.
fswalk_vio_handle_t *fswalk_vio_local_opendir(const QString &name);

// The next entry, or null at the end or on a read error; callers clear errno first and
// tell the two apart by errno afterwards. A given vfs may classify the entry.
std::unique_ptr<fswalk_file_stat_s> fswalk_vio_local_readdir(fswalk_vio_handle_t *handle, SKV::Vfs *vfs);

// Frees the handle in every case; returns the operating system's result.
int fswalk_vio_local_closedir(fswalk_vio_handle_t *handle);

// 0 on success, -1 on failure (the entry then stays untouched). Links are not followed.
int fswalk_vio_local_stat(const QString &path, fswalk_file_stat_s *buf);

// Sets access and modification time; the result of utimes.
int c_utimes(const QString &path, const struct timeval times[2]);
