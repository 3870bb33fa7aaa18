// SPDX-License-Identifier: GPL-2.0-or-later
// Local file operations shared by every layer: permissions, renames, removal, reading,
// the desktop trash and tests on names. The sync library adds more to this namespace.
// Failures come back as false plus an error text; nothing here keeps state.
#pragma once

#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>
#include <QString>
#include <QStringList>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcFileSystem)

namespace FileSystem {

// Owner, user, group and other write bits.
constexpr QFileDevice::Permissions allWritePermissions =
    QFileDevice::WriteOwner | QFileDevice::WriteUser | QFileDevice::WriteGroup | QFileDevice::WriteOther;

// User write, plus group and other write where the process's umask allows them.
QFileDevice::Permissions defaultWritePermissions();

void setFileHidden(const QString &filename, bool hidden);
bool setFileReadOnly(const QString &filename, bool readonly);
// Like setFileReadOnly, but leaves an owner-writable file alone when asked to make it writable.
bool setFileReadOnlyWeak(const QString &filename, bool readonly);
void setFolderMinimumPermissions(const QString &filename);

// Plain rename: never replaces an existing target.
bool rename(const QString &originFileName, const QString &destinationFileName, QString *errorString = nullptr);
// Puts the origin in place of the destination in one step; the old destination stays if it fails.
bool uncheckedRenameReplace(const QString &originFileName, const QString &destinationFileName, QString *errorString);

bool openAndSeekFileSharedRead(QFile *file, QString *errorString, qint64 seek);
bool fileExists(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
bool remove(const QString &fileName, QString *errorString = nullptr);
// Moves a file or folder to the user's freedesktop home trash.
bool moveToTrash(const QString &filename, QString *errorString);

// Whether a process holds the regular file open for writing: replacing the file now would
// lose what it writes afterwards.
bool isFileLocked(const QString &fileName);
// The same for many files with one look through /proc; may take a second on a busy machine,
// so callers on the main thread run it elsewhere.
QSet<QString> filesOpenForWriting(const QStringList &fileNames);
bool isLnkFile(const QString &filename);
bool isJunction(const QString &filename);
QString longWinPath(const QString &inpath);
// Whether the path names an exclusion list file (".sync-exclude.lst" or "exclude.lst").
bool isExcludeFile(const QString &filePath);

} // namespace FileSystem
} // namespace SKV
