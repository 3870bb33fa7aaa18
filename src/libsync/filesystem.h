// SPDX-License-Identifier: GPL-2.0-or-later
// Local file helpers of the sync library: content comparison, times, sizes, change checks,
// recursive removal and inodes, plus the ETag normaliser. Stateless; callable from any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace SKV {

namespace FileSystem {

bool fileEquals(const QString &fn1, const QString &fn2);

qint64 getModTime(const QString &filename);
bool setModTime(const QString &filename, qint64 modTime);

// True when the current size or modification time differs from the given ones.
bool fileChanged(const QString &fileName, qint64 previousSize, qint64 previousMtime);

// False when the file changed, and also when it can no longer be read.
bool verifyFileUnchanged(const QString &fileName, qint64 previousSize, qint64 previousMtime);

// Follows links; 0 for a missing file.
qint64 getSize(const QString &filename);

// Removes a directory tree without following links out of it. Stops short of a directory
// whose contents could not all be removed; every failure is listed in errors.
bool removeRecursively(const QString &path,
                       const std::function<void(const QString &path, bool isDir)> &onDeleted = nullptr,
                       QStringList *errors = nullptr);

bool getInode(const QString &filename, quint64 *inode);

} // namespace FileSystem

// Strips the weak marker, "-gzip" and surrounding double quotes from an ETag header value.
QByteArray parseEtag(const char *header);

} // namespace SKV
