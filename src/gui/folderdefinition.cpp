// SPDX-License-Identifier: GPL-2.0-or-later
#include "folderdefinition.h"

#include "account.h"
#include "creds/abstractcredentials.h"
#include "folderman.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QLoggingCategory>
#include <QSettings>

namespace SKV {

// Moves a folder's description between QSettings and a FolderDefinition and brings its paths into
// one form. Saving and loading share the keys below and work in whichever settings group the
// caller has opened. Loading only adjusts separators and outer slashes, whereas a path entered by
// the user goes through prepareLocalPath(), which also expands the home folder and makes it
// absolute. The journal helpers build on the paths already held.
Q_DECLARE_LOGGING_CATEGORY(lcFolder)

namespace {
const QString localPathKey = QStringLiteral("localPath");
const QString journalPathKey = QStringLiteral("journalPath");
const QString targetPathKey = QStringLiteral("targetPath");
const QString pausedKey = QStringLiteral("paused");
const QString ignoreHiddenFilesKey = QStringLiteral("ignoreHiddenFiles");
const QString virtualFilesModeKey = QStringLiteral("virtualFilesMode");
const QString versionKey = QStringLiteral("version");
const QString navigationPaneClsidKey = QStringLiteral("navigationPaneClsid");
const QString usePlaceholdersKey = QStringLiteral("usePlaceholders");
const QString rootMountKey = QStringLiteral("rootMount");
QString withTrailingSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/')))
        path.append(QLatin1Char('/'));
    return path;
}
} // namespace

void FolderDefinition::save(QSettings &settings, const FolderDefinition &folder)
{
    settings.setValue(localPathKey, folder.localPath);
    settings.setValue(journalPathKey, folder.journalPath);
    settings.setValue(targetPathKey, folder.targetPath);
    settings.setValue(pausedKey, folder.paused);
    settings.setValue(ignoreHiddenFilesKey, folder.ignoreHiddenFiles);
    settings.setValue(virtualFilesModeKey, Vfs::modeToString(folder.virtualFilesMode));
    // Version 3 tells older programs, which would misread a Windows placeholder folder, to skip it.
    settings.setValue(versionKey, folder.virtualFilesMode == Vfs::WindowsCfApi ? 3 : 2);
    // Removing the key keeps a value from an earlier save from coming back on the next load.
    if (folder.rootMount.isEmpty())
        settings.remove(rootMountKey);
    else
        settings.setValue(rootMountKey, folder.rootMount);
    if (folder.navigationPaneClsid.isNull())
        settings.remove(navigationPaneClsidKey);
    else
        settings.setValue(navigationPaneClsidKey, folder.navigationPaneClsid);
}

bool FolderDefinition::load(QSettings &settings, const QString &alias, FolderDefinition *folder)
{
    // save() does not write the alias; the group name is what carries it.
    folder->alias = FolderMan::unescapeAlias(alias);
    folder->localPath = settings.value(localPathKey).toString();
    folder->journalPath = settings.value(journalPathKey).toString();
    folder->targetPath = settings.value(targetPathKey).toString();
    folder->paused = settings.value(pausedKey, false).toBool();
    folder->ignoreHiddenFiles = settings.value(ignoreHiddenFilesKey, true).toBool();
    folder->navigationPaneClsid = settings.value(navigationPaneClsidKey).toUuid();
    folder->rootMount = settings.value(rootMountKey).toString();

    // Set first, so that missing or unrecognised mode text ends as Off whatever the passed object
    // held before.
    folder->virtualFilesMode = Vfs::Off;
    const QString modeText = settings.value(virtualFilesModeKey).toString();
    if (!modeText.isEmpty()) {
        if (const auto mode = Vfs::modeFromString(modeText))
            folder->virtualFilesMode = *mode;
        else
            qCWarning(lcFolder) << "Unknown virtualFilesMode:" << modeText << "assuming 'off'";
    } else if (settings.value(usePlaceholdersKey, false).toBool()) {
        // Reached only when no mode text is stored, so an entry with both keys follows
        // virtualFilesMode. The upgrade flag is not written by save().
        folder->virtualFilesMode = Vfs::WithSuffix;
        folder->upgradeVfsMode = true;
    }

    // A stored path is kept as it is: resolving an old relative one anew could point the
    // folder's sync at another folder.
    folder->localPath = withTrailingSlash(QDir::fromNativeSeparators(folder->localPath));
    folder->targetPath = prepareTargetPath(folder->targetPath);
    return true;
}

QString FolderDefinition::prepareLocalPath(const QString &path)
{
    // Separators are converted first because expandHome() looks for "~/" with a forward slash.
    const QString p = expandHome(QDir::fromNativeSeparators(path));
    if (p.isEmpty())
        return withTrailingSlash(p);
    // An absolute path ignores the home base. The slash goes on last because cleanPath() strips
    // it: with home "/home/user", "docs/../work" becomes "/home/user/work/".
    return withTrailingSlash(QDir::cleanPath(QDir::home().absoluteFilePath(p)));
}

QString FolderDefinition::resolveLocalPath(const QString &path)
{
    // Returns early because prepareLocalPath() turns an empty path into "/".
    if (path.isEmpty())
        return path;
    QString p = prepareLocalPath(path);
    // The size check keeps the root: "/" stays as it is, while "/data/" becomes "/data".
    if (p.size() > 1)
        p.chop(1);
    return p;
}

QString FolderDefinition::expandHome(const QString &path)
{
    // mid(1) drops only the "~", so the slash after it still separates the parts. A form such as
    // "~name" is not expanded.
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

QString FolderDefinition::prepareTargetPath(const QString &path)
{
    QString p = path;
    // Chopping before prepending lets the root survive: "/" becomes empty and then "/" again, and
    // "photos/" becomes "/photos".
    if (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (!p.startsWith(QLatin1Char('/')))
        p.prepend(QLatin1Char('/'));
    return p;
}

QString FolderDefinition::absoluteJournalPath() const
{
    // A relative journal path is placed under localPath; filePath() returns an absolute one
    // unchanged.
    return QDir(localPath).filePath(journalPath);
}

QString FolderDefinition::defaultJournalPath(const AccountPtr &account) const
{
    // The account may have no credentials object, in which case its DAV user stands in. localPath
    // and targetPath must be set by now, as the name is made from them.
    const QString user = account->credentials() ? account->credentials()->user() : account->davUser();
    return SyncJournalDb::makeDbName(localPath, account->url(), targetPath, user);
}

} // namespace SKV
