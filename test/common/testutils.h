// SPDX-License-Identifier: GPL-2.0-or-later
// Small helpers every test can use.
#pragma once

#include <QByteArray>
#include <QString>

namespace SKV {
namespace Test {

// Writes bytes to a file below a root folder, creating parent folders; returns false on failure.
bool writeFile(const QString &path, const QByteArray &content);

// The whole content of a file, or a null array when it cannot be read.
QByteArray readFile(const QString &path);

// Overwrites an existing file in place (same inode) and sets its modification time back to
// mtime, as "cp -p" or "touch -r" do; waits, for a short bound, until the change time shows
// the write. False when it cannot.
bool rewriteKeepingTime(const QString &path, const QByteArray &content, qint64 mtime);

// The test environment turns the free-space limits off, so that a nearly full disk holds no
// download back. A test of the limits themselves calls this before anything reads them (they
// are read once per process), and gets the program's own defaults; its engines then take
// ampleFreeSpace as their probe unless a case is about space.
void useDefaultFreeSpaceLimits();
inline qint64 ampleFreeSpace(const QString &) { return qint64(1) << 50; }

} // namespace Test
} // namespace SKV
