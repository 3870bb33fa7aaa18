// SPDX-License-Identifier: GPL-2.0-or-later
// The stored description of one sync folder: which local folder pairs with which remote folder,
// where its journal lives and the user's per-folder choices. A plain value; the folder manager
// reads and writes it in the account's folder groups and every folder keeps a copy.
#pragma once

#include "accountfwd.h"
#include "vfs.h"

#include <QString>
#include <QUuid>

class QSettings;

namespace SKV {

class FolderDefinition
{
public:
    QString alias;
    QString localPath;
    QString journalPath;
    QString targetPath;
    bool paused = false;
    // What is mounted at the folder, when the folder is a mount point; the folder waits while
    // anything else is there. Kept outside the folder, where its journal would go with the mount.
    QString rootMount;
    bool ignoreHiddenFiles = false;
    Vfs::Mode virtualFilesMode = Vfs::Off;
    QUuid navigationPaneClsid;
    // Found in the old placeholder form: the folder tries a better mode when created.
    bool upgradeVfsMode = false;

    // Writes into the settings' current group.
    static void save(QSettings &settings, const FolderDefinition &folder);
    // Reads from the settings' current group; alias is the escaped group name.
    static bool load(QSettings &settings, const QString &alias, FolderDefinition *folder);

    // The highest "version" of a folder entry this program understands.
    static int maxSettingsVersion() { return 3; }

    // A folder the user entered, as stored: absolute, "/" separators, a trailing "/". "~" is the
    // home folder, and so is the base of a relative path: the program's working folder means
    // nothing to the user and changes from start to start.
    static QString prepareLocalPath(const QString &path);
    // prepareLocalPath() without the trailing "/", for the checks and the making of the folder
    // before it is stored; empty for an empty path.
    static QString resolveLocalPath(const QString &path);
    // "~" and "~/..." with the home folder in place of "~"; any other path as it is.
    static QString expandHome(const QString &path);
    static QString prepareTargetPath(const QString &path);

    QString absoluteJournalPath() const;
    QString defaultJournalPath(const AccountPtr &account) const;
};

} // namespace SKV
