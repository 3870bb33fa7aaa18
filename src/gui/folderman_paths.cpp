// SPDX-License-Identifier: GPL-2.0-or-later
// The folder manager's checks of a local folder proposed for a new sync connection, and the
// search for a free folder name. They only read the file system.
#include "account.h"
#include "accountstate.h"
#include "creds/abstractcredentials.h"
#include "folder.h"
#include "folderidentitychain.h"
#include "folderman.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <fcntl.h>
#include <unistd.h>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

namespace {
// Candidates are the base path, then base2 up to base100.
constexpr int maxPathCandidates = 100;

// Writable with the process's effective rights (a process that gave up root's override is asked
// as what it is now).
bool isWritableFolder(const QString &path)
{
    return faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) == 0;
}

QString parentPath(const QString &path)
{
    return QFileInfo(path).dir().path();
}

// The same rule as folderForPath: a folder's own root lies inside it; /a/bc is not inside /a/b.
// Both sides canonical: a folder stored through a link is found all the same.
bool isInsideSyncFolder(const QString &path, const QVector<FolderMan::SyncFolderPlace> &folders)
{
    const QString p = QDir::cleanPath(path) + QLatin1Char('/');
    for (const auto &folder : folders) {
        if (p.startsWith(QDir::cleanPath(canonicalPath(folder.path)) + QLatin1Char('/')))
            return true;
    }
    return false;
}
} // namespace

QString checkPathValidityRecursive(const QString &path)
{
    if (path.isEmpty())
        return FolderMan::tr("No valid folder selected!");

    const QFileInfo info(path);
    if (!info.exists()) {
        const QString parent = parentPath(path);
        if (parent == path)
            return FolderMan::tr("The selected path does not exist!");
        return checkPathValidityRecursive(parent);
    }
    if (!info.isDir())
        return FolderMan::tr("The selected path is not a folder!");
    if (!isWritableFolder(path))
        return FolderMan::tr("You have no permission to write to the selected folder!");
    return QString();
}

QString canonicalPath(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString parent = parentPath(path);
    if (parent == path)
        return path;
    return canonicalPath(parent) + QLatin1Char('/') + info.fileName();
}

QPair<FolderMan::PathValidityResult, QString> FolderMan::checkPathValidity(const QString &path, const QUrl &serverUrl,
                                                                           const QVector<SyncFolderPlace> &folders)
{
    const QString error = checkPathValidityRecursive(path);
    if (!error.isEmpty()) {
        qCDebug(lcFolderMan) << path << error;
        return {PathUnusable, error};
    }
    return checkPathClash(path, serverUrl, folders);
}

QPair<FolderMan::PathValidityResult, QString> FolderMan::checkPathClash(const QString &path, const QUrl &serverUrl,
                                                                        const QVector<SyncFolderPlace> &folders)
{
    const auto cs = Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const QString userDir = QDir::cleanPath(canonicalPath(path)) + QLatin1Char('/');
    const auto insideText = [&path] {
        return tr("The local folder %1 is already contained in a folder used in a folder sync connection. "
                  "Please pick another one!")
            .arg(QDir::toNativeSeparators(path));
    };
    // A bind mount (or any second way to a folder) shows only in the device and inode numbers.
    const FolderIdentityChain userChain(path);
    for (const auto &folder : folders) {
        const QString folderDir = QDir::cleanPath(canonicalPath(folder.path)) + QLatin1Char('/');
        const FolderIdentityChain folderChain(folder.path);
        const bool same = QString::compare(folderDir, userDir, cs) == 0 || userChain.isSameFolder(folderChain);
        if (!same && (folderDir.startsWith(userDir, cs) || folderChain.liesInside(userChain))) {
            return {PathContainsSyncFolder,
                    tr("The local folder %1 already contains a folder used in a folder sync connection. "
                       "Please pick another one!")
                        .arg(QDir::toNativeSeparators(path))};
        }
        if (!same && (userDir.startsWith(folderDir, cs) || userChain.liesInside(folderChain)))
            return {PathInsideSyncFolder, insideText()};
        if (!same)
            continue;
        if (serverUrl.isValid() && serverUrl == folder.accountUrl) {
            return {PathAlreadySyncedFromServer,
                    tr("There is already a sync from the server to this local folder. "
                       "Please pick another local folder!")};
        }
        // Another account's folder: its root lies inside it as much as any file below, and what
        // one account put there would be uploaded by the other.
        return {PathInsideSyncFolder, insideText()};
    }
    return {PathValid, QString()};
}

QString FolderMan::findGoodPath(const QString &basePath, const QUrl &serverUrl, GoodPathStrategy strategy,
                                const QVector<SyncFolderPlace> &folders)
{
    // Inside a synced tree no candidate can be valid.
    if (isInsideSyncFolder(canonicalPath(parentPath(basePath)), folders))
        return basePath;

    QString candidate = basePath;
    int number = 1;
    for (;;) {
        const bool usable = checkPathValidity(candidate, serverUrl, folders).second.isEmpty();
        if (usable && (strategy == ExistingPathAllowed || !QFileInfo::exists(candidate)))
            return candidate;
        if (++number > maxPathCandidates)
            return basePath;
        candidate = basePath + QString::number(number);
    }
}

QUrl FolderMan::accountUrlWithUser(const AccountPtr &account)
{
    QUrl url = account->url();
    if (account->credentials())
        url.setUserName(account->credentials()->user(), QUrl::DecodedMode);
    return url;
}

QVector<FolderMan::SyncFolderPlace> FolderMan::syncFolderPlaces() const
{
    QVector<SyncFolderPlace> places;
    for (Folder *folder : map())
        places.append({folder->path(), accountUrlWithUser(folder->accountState()->account())});
    return places;
}

QString FolderMan::pathClashWithSyncFolders(const QString &path, AccountState *accountState) const
{
    const auto clash = checkPathClash(path, accountUrlWithUser(accountState->account()), syncFolderPlaces());
    // The same folder for the same server and user again is the set-up wizard's to allow.
    return clash.first == PathAlreadySyncedFromServer ? QString() : clash.second;
}

QPair<FolderMan::PathValidityResult, QString> FolderMan::checkPathValidityForNewFolder(const QString &path,
                                                                                       const QUrl &serverUrl) const
{
    return checkPathValidity(path, serverUrl, syncFolderPlaces());
}

QString FolderMan::findGoodPathForNewSyncFolder(const QString &basePath, const QUrl &serverUrl,
                                                GoodPathStrategy strategy) const
{
    return findGoodPath(basePath, serverUrl, strategy, syncFolderPlaces());
}

} // namespace SKV
