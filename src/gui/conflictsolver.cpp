// SPDX-License-Identifier: GPL-2.0-or-later
#include "conflictsolver.h"

#include "filesystem.h"
#include "filesystembase.h"
#include "userprompt.h"
#include "utility.h"

#include <QFileInfo>
#include <QWidget>

namespace SKV {

// Carries out one of three choices on two stored paths by deleting, renaming or replacing files on
// the disk. exec() picks one private method, which checks the paths it needs and returns false
// without touching a file when they do not serve. Deleting asks the user first; the two moves
// report a failure through showMoveError(). The stored paths stay as they are after a success.
Q_LOGGING_CATEGORY(lcConflict, "corvane.gui.conflictsolver", QtInfoMsg)

namespace {

    // The first "<stem>_<n><extension>" beside basePath that names nothing yet.
    QString freeNumberedName(const QString &basePath)
    {
        const QFileInfo base(basePath);
        const QString name = base.fileName();
        // The number goes before the last dot: report.txt gives report_1.txt, archive.tar.gz gives
        // archive.tar_1.gz, and README without a dot gives README_1.
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        const QString stem = dot < 0 ? name : name.left(dot);
        const QString extension = dot < 0 ? QString() : name.mid(dot);
        const QString folder = base.path() + QLatin1Char('/');
        for (int number = 1;; ++number) {
            const QString candidate = folder + stem + QLatin1Char('_') + QString::number(number) + extension;
            // exists() follows symbolic links and says no for one whose target is gone, so the
            // link itself is tested as well; its name is taken all the same.
            if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink())
                return candidate;
        }
    }

} // namespace

ConflictSolver::ConflictSolver(QWidget *parent)
    : QObject(parent)
{
}

void ConflictSolver::setLocalVersionFilename(const QString &localVersionFilename)
{
    // Setting the same path again sends no signal, which spares listeners a needless refresh.
    if (_localVersionFilename == localVersionFilename)
        return;
    _localVersionFilename = localVersionFilename;
    Q_EMIT localVersionFilenameChanged();
}

void ConflictSolver::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    if (_remoteVersionFilename == remoteVersionFilename)
        return;
    _remoteVersionFilename = remoteVersionFilename;
    Q_EMIT remoteVersionFilenameChanged();
}

bool ConflictSolver::exec(Solution solution)
{
    switch (solution) {
    case KeepLocalVersion:
        return overwriteRemoteVersion();
    case KeepRemoteVersion:
        return deleteLocalVersion();
    case KeepBothVersions:
        return renameLocalVersion();
    }
    // Reached only by a value outside the enumeration; nothing is changed then.
    return false;
}

bool ConflictSolver::deleteLocalVersion()
{
    if (_localVersionFilename.isEmpty())
        return false;
    const QFileInfo info(_localVersionFilename);
    if (!info.exists())
        return false;

    // The name is placed inside markup, so it is escaped; otherwise a name holding < or & would be
    // shown wrongly.
    const QString name = Utility::escape(info.fileName());
    const QString text = info.isDir()
        ? tr("Do you want to delete the directory <i>%1</i> and all its contents permanently?").arg(name)
        : tr("Do you want to delete the file <i>%1</i> permanently?").arg(name);
    UserPrompt::Message message;
    message.name = QStringLiteral("confirm-deletion");
    message.kind = UserPrompt::Kind::Question;
    message.title = tr("Confirm deletion");
    message.text = text;
    message.buttons = {{tr("Yes"), UserPrompt::Role::Yes}, {tr("No"), UserPrompt::Role::No}};
    message.safeAnswer = 1;
    // The answer is compared as an index into the buttons above: 0 is Yes and 1 is No. Anything
    // but 0 keeps the file.
    if (UserPrompt::instance()->ask(message) != 0)
        return false;

    if (info.isDir())
        return FileSystem::removeRecursively(_localVersionFilename);
    return FileSystem::remove(_localVersionFilename);
}

bool ConflictSolver::renameLocalVersion()
{
    if (_localVersionFilename.isEmpty() || !QFileInfo::exists(_localVersionFilename))
        return false;

    // The base path is derived from the name of the conflict copy, not from the remote path, so
    // this choice works even when no remote path was set.
    const QString basePath = QString::fromUtf8(Utility::conflictFileBaseNameFromPattern(_localVersionFilename.toUtf8()));
    if (basePath.isEmpty()) {
        qCWarning(lcConflict) << "Not a conflict copy, nothing to keep beside it:" << _localVersionFilename;
        return false;
    }

    // A plain rename refuses a target that appeared since the name was picked: then try the next.
    QString error;
    for (;;) {
        const QString target = freeNumberedName(basePath);
        if (FileSystem::rename(_localVersionFilename, target, &error))
            return true;
        // If the target still does not exist, the rename failed for another reason, such as
        // missing permissions. Another number would not help and the loop might never end.
        if (!QFileInfo::exists(target))
            break;
    }
    showMoveError(error);
    return false;
}

bool ConflictSolver::overwriteRemoteVersion()
{
    // The remote path must be set, but no file has to exist there; only the local copy is required
    // on the disk.
    if (_localVersionFilename.isEmpty() || _remoteVersionFilename.isEmpty() || !QFileInfo::exists(_localVersionFilename))
        return false;

    QString error;
    // On success the content of the copy stands under the remote path and the copy's own name is
    // gone.
    if (FileSystem::uncheckedRenameReplace(_localVersionFilename, _remoteVersionFilename, &error))
        return true;
    showMoveError(error);
    return false;
}

void ConflictSolver::showMoveError(const QString &error)
{
    qCWarning(lcConflict) << "Rename error:" << error;
    UserPrompt::instance()->warning(QStringLiteral("conflict-move-error"), tr("Error"),
                                     tr("Moving file failed:\n\n%1").arg(error));
}

} // namespace SKV
