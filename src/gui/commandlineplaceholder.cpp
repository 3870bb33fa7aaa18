// SPDX-License-Identifier: GPL-2.0-or-later
#include "commandlineplaceholder.h"
#include "configfile.h"
#include "folderdefinition.h"
#include "folderman.h"
#include "theme.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace SKV {

namespace {
// Turns a command-line argument into an absolute path and judges from the disk and the
// configuration file whether it can be opened. The constructor fixes the path; error() and
// notice() both ask configuredFolderMode(), which walks the accounts, these three groups and the
// folder aliases until one folder holds the path. notice() then uses the mode found there to
// create the plug-in that tells a placeholder from an ordinary file.
const QStringList folderGroupsC = {QStringLiteral("Folders"), QStringLiteral("Multifolders"),
                                   QStringLiteral("FoldersWithPlaceholders")};
} // namespace

CommandLinePlaceholder::CommandLinePlaceholder(const QString &argument, const QString &workingFolder)
{
    const QFileInfo info(QDir(workingFolder), argument);
    // canonicalFilePath() gives an empty string for a missing file, so the cleaned absolute path
    // stands in and error() can still name the file.
    _path = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(info.absoluteFilePath());
}

QString CommandLinePlaceholder::error() const
{
    const QFileInfo info(_path);
    if (!info.exists())
        return tr("Cannot open %1: there is no such file.").arg(_path);
    if (!info.isFile())
        return tr("Cannot open %1: it is not a file.").arg(_path);
    if (!configuredFolderMode())
        return tr("Cannot open %1: it is in no sync folder of %2.").arg(_path, Theme::instance()->appNameGUI());
    return QString();
}

QString CommandLinePlaceholder::notice() const
{
    const Optional<Vfs::Mode> mode = configuredFolderMode();
    if (!mode || !QFileInfo(_path).isFile())
        return QString();
    const std::unique_ptr<Vfs> vfs = createVfsFromPlugin(*mode);
    if (vfs && vfs->isDehydratedPlaceholder(_path))
        return QString();
    return tr("%1 is no placeholder: it is on the disk already, nothing is downloaded.").arg(_path);
}

Optional<Vfs::Mode> CommandLinePlaceholder::configuredFolderMode() const
{
    QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Accounts"));
    for (const QString &account : settings.childGroups()) {
        for (const QString &group : folderGroupsC) {
            settings.beginGroup(account + QLatin1Char('/') + group);
            for (const QString &alias : settings.childGroups()) {
                settings.beginGroup(alias);
                FolderDefinition folder;
                // The alias group is closed before the result is judged, so leaving early and
                // going on both have just the account's group left to close.
                const bool loaded = FolderDefinition::load(settings, alias, &folder);
                settings.endGroup();
                // The slash at the end keeps siblings apart: with the root /home/u/Sync, the file
                // /home/u/Sync2/a.txt must not match.
                const QString root = QDir::cleanPath(canonicalPath(folder.localPath)) + QLatin1Char('/');
                if (loaded && !folder.localPath.isEmpty() && _path.startsWith(root)) {
                    settings.endGroup();
                    return folder.virtualFilesMode;
                }
            }
            settings.endGroup();
        }
    }
    return {};
}

} // namespace SKV
