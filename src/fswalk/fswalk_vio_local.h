// SPDX-License-Identifier: GPL-2.0-or-later
// Plain reading of local directories for discovery: open, read entry by entry, close,
// and stat one path. Re-entrant; each call only touches its own handle and entry.
#pragma once

#include "fswalk_file_stat.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace SKV {
class Vfs;
}

struct fswalk_vio_handle_t;

// Null on failure, with errno as the operating system left it.
fswalk_vio_handle_t *fswalk_vio_local_opendir(const QString &name);

// The next entry, or null at the end or on a read error; callers clear errno first and
// tell the two apart by errno afterwards. A given vfs may classify the entry. An entry that
// could not be looked at for another reason than its absence carries the error in statError.
std::unique_ptr<fswalk_file_stat_s> fswalk_vio_local_readdir(fswalk_vio_handle_t *handle, SKV::Vfs *vfs);

// Frees the handle in every case; returns the operating system's result.
int fswalk_vio_local_closedir(fswalk_vio_handle_t *handle);

// 0 on success, -1 on failure (the entry then stays untouched). Links are not followed.
int fswalk_vio_local_stat(const QString &path, fswalk_file_stat_s *buf);

// The open directory itself, as fswalk_vio_local_stat would give it.
int fswalk_vio_local_dirstat(fswalk_vio_handle_t *handle, fswalk_file_stat_s *buf);

// Tests play a file system that fails: the hook gets the encoded path and the call ("opendir",
// "readdir", "lstat") and returns the errno that call fails with, or 0 to let it run. An empty
// hook removes it. Set it while no directory is being read.
using fswalk_vio_fault_hook = std::function<int(const QByteArray &path, const char *call)>;
void fswalk_vio_local_set_fault_hook(fswalk_vio_fault_hook hook);

// Sets access and modification time; the result of utimes.
int c_utimes(const QString &path, const struct timeval times[2]);
