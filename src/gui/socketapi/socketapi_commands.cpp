// SPDX-License-Identifier: GPL-2.0-or-later
// The file-manager commands of the socket server: texts, sharing, links, pins, conflicts,
// moves and deletions, locks, folder encryption and the server's online editor.
#include "socketapi.h"

#include "account.h"
#include "accountstate.h"
#include "clientsideencryption.h"
#include "conflictdialog.h"
#include "conflictsolver.h"
#include "directeditor.h"
#include "encryptfolderjob.h"
#include "folder.h"
#include "folderman.h"
#include "getorcreatepubliclinkshare.h"
#include "guiutility.h"
#include "jsonapijob.h"
#include "privatelinkurl.h"
#include "protocolconstants.h"
#include "socketlistener.h"
#include "theme.h"
#include "userprompt.h"
#include "utility.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QPointer>
#include <QSet>
#include <QUrlQuery>

#include <utility>
#include <vector>

namespace SKV {

namespace {

// Carries out what a file-manager extension asks for: it answers with texts, opens sharing,
// fetches links, pins, moves, deletes, locks or encrypts items and opens them in an online editor.
// A command that takes a path resolves it with FileData::get and gives up when the path lies in no
// sync folder. Only the version, text and share commands send a reply; the others leave the
// listener unnamed and show their result through the clipboard, a browser, a prompt or a later
// sync run. Server work runs in jobs that finish after the command has returned, so their
// callbacks work on copied strings. The separator declared here splits the path list of the pin
// commands.
const QChar recordSeparator(0x1E);

// Accepts a null folder and a folder without an account state; both count as not connected.
bool accountConnected(const Folder *folder)
{
    const AccountState *state = folder ? folder->accountState() : nullptr;
    return state && state->isConnected();
}

} // namespace

void SocketApi::command_VERSION(const QString &, SocketListener *listener)
{
    // Two fields follow the keyword: the application's version and a fixed "1.1" that does not
    // change with it.
    listener->sendMessage(QStringLiteral("VERSION:%1:%2").arg(Theme::instance()->version(), QStringLiteral("1.1")));
}

void SocketApi::command_SHARE_MENU_TITLE(const QString &, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("SHARE_MENU_TITLE:") + Theme::instance()->appNameGUI());
}

// Sends the texts between a BEGIN and an END line, so the client knows when the list is complete.
// An empty argument selects the whole table, a key selects its one row, and an unknown key yields
// just the two framing lines.
void SocketApi::command_GET_STRINGS(const QString &argument, SocketListener *listener)
{
    // Built once: extensions cache them, so the language of the first request stays.
    static const std::vector<std::pair<QString, QString>> strings {
        { QStringLiteral("SHARE_MENU_TITLE"), tr("Share options") },
        { QStringLiteral("FILE_ACTIVITY_MENU_TITLE"), tr("Activity") },
        { QStringLiteral("CONTEXT_MENU_TITLE"), Theme::instance()->appNameGUI() },
        { QStringLiteral("COPY_PRIVATE_LINK_MENU_TITLE"), tr("Copy private link to clipboard") },
        { QStringLiteral("EMAIL_PRIVATE_LINK_MENU_TITLE"), tr("Send private link by email …") },
        { QStringLiteral("CONTEXT_MENU_ICON"), Theme::instance()->appName() },
    };
    listener->sendMessage(QStringLiteral("GET_STRINGS:BEGIN"));
    for (const auto &row : strings) {
        if (argument.isEmpty() || argument == row.first)
            listener->sendMessage(QStringLiteral("STRING:%1:%2").arg(row.first, row.second));
    }
    listener->sendMessage(QStringLiteral("GET_STRINGS:END"));
}

// Checks run from the cheapest to the journal lookup, and the first that fails decides the one
// reply. Only a request that passes them all gets OK and raises the signal.
void SocketApi::command_SHARE(const QString &argument, SocketListener *listener)
{
    const FileData data = FileData::get(argument);
    // The reply repeats the path from the request, with native separators, rather than the
    // resolved one, so the client can match it to what it asked about.
    const auto answer = [&](const QString &outcome) {
        listener->sendMessage(QStringLiteral("SHARE:") + outcome + QLatin1Char(':') + QDir::toNativeSeparators(argument));
    };
    if (!data.folder)
        return answer(QStringLiteral("NOP"));
    if (!accountConnected(data.folder))
        return answer(QStringLiteral("NOTCONNECTED"));

    const Theme *theme = Theme::instance();
    const AccountPtr account = data.folder->accountState()->account();
    // Sharing is possible through links, or through users and groups from server 8.2.0 on. With
    // link sharing off and group sharing on, a server at 8.1.0 gives NOP, while one at 8.2.0 goes
    // on to the next check.
    if (!theme->linkSharing()
        && (!theme->userGroupSharing() || account->serverVersionInt() < Account::makeServerVersion(8, 2, 0)))
        return answer(QStringLiteral("NOP"));
    // Before the journal: the root of a folder has no record of its own.
    if (data.serverRelativePath == QLatin1String("/"))
        return answer(QStringLiteral("CANNOTSHAREROOT"));
    const SyncJournalFileRecord record = data.journalRecord();
    if (!record.isValid())
        return answer(QStringLiteral("NOTSYNCED"));
    // A mangled name in the record marks an item stored under an encrypted name; it is refused
    // like an item for which sharing is switched off.
    if (!record._e2eMangledName.isEmpty())
        return answer(QStringLiteral("NOP"));

    // The reply goes out before the signal, so the client does not have to wait for whatever the
    // signal's receivers do.
    answer(QStringLiteral("OK"));
    Q_EMIT shareCommandReceived(data.localPath);
}

void SocketApi::command_MANAGE_PUBLIC_LINKS(const QString &argument, SocketListener *listener)
{
    // Runs the same checks as a share request, and the reply also starts with "SHARE:", not with
    // this command's own name.
    command_SHARE(argument, listener);
}

void SocketApi::command_LEAVESHARE(const QString &argument, SocketListener *)
{
    // The lookup is made with forward slashes. Asking for the record before testing the folder is
    // fine, since a path outside every folder gives an invalid record.
    const FileData data = FileData::get(QDir::fromNativeSeparators(argument));
    const SyncJournalFileRecord record = data.journalRecord();
    // Only what the menu offers: a share received from someone else, named without "..".
    if (!data.folder || !record.isValid() || !record._isShared || record._sharedByMe) {
        qCWarning(lcSocketApi) << "Not leaving a share that is not one received:" << argument;
        return;
    }
    // The path is rebuilt from the folder's root and the resolved relative path, so what was
    // checked above is also what is left, whatever spelling the client sent.
    FolderMan::instance()->leaveShare(data.folder->path() + data.folderRelativePath);
}

void SocketApi::command_ACTIVITY(const QString &argument, SocketListener *)
{
    const FileData data = FileData::get(argument);
    if (data.folder)
        Q_EMIT fileActivityCommandReceived(data.localPath);
}

void SocketApi::command_COPY_PUBLIC_LINK(const QString &argument, SocketListener *)
{
    copyPublicLink(argument, false);
}

void SocketApi::command_COPY_SECUREFILEDROP_LINK(const QString &argument, SocketListener *)
{
    copyPublicLink(argument, true);
}

// Starts a job that finds or creates the link and hands it to copyUrlToClipboard. The flag is
// passed on to the job and is the only difference between the two commands that call this.
void SocketApi::copyPublicLink(const QString &localFile, bool isSecureFileDropOnlyFolder)
{
    const FileData data = FileData::get(localFile);
    if (!data.folder)
        return;
    const AccountPtr account = data.folder->accountState()->account();
    auto *job = new GetOrCreatePublicLinkShare(account, data.serverRelativePath, isSecureFileDropOnlyFolder, this);
    connect(job, &GetOrCreatePublicLinkShare::done, this, &SocketApi::copyUrlToClipboard);
    const QString localPath = data.localPath;
    // When no link can be had, the user gets the sharing view for the item instead, through the
    // signal a share request also raises. The path is captured by value because data is gone by
    // the time the job reports.
    connect(job, &GetOrCreatePublicLinkShare::error, this, [this, localPath] { Q_EMIT shareCommandReceived(localPath); });
    job->run();
}

void SocketApi::copyUrlToClipboard(const QString &link)
{
    QGuiApplication::clipboard()->setText(link);
}

void SocketApi::emailPrivateLink(const QString &link)
{
    Utility::openEmailComposer(tr("I shared something with you"), link, nullptr);
}

void SocketApi::openPrivateLink(const QString &link)
{
    Utility::openBrowser(QUrl(link));
}

// Common part of the three private link commands, which differ only in what targetFun does with
// the link. The record supplies the numeric file id for the request, so an item without one ends
// here and targetFun is not called.
void SocketApi::fetchPrivateLinkUrlHelper(const QString &localFile, const std::function<void(const QString &)> &targetFun)
{
    const FileData data = FileData::get(localFile);
    if (!data.folder) {
        qCWarning(lcSocketApi) << "Unknown path" << localFile;
        return;
    }
    const SyncJournalFileRecord record = data.journalRecord();
    if (!record.isValid())
        return;
    fetchPrivateLinkUrl(data.folder->accountState()->account(), data.serverRelativePath, record.numericFileId(), this,
                        targetFun);
}

void SocketApi::command_COPY_PRIVATE_LINK(const QString &argument, SocketListener *)
{
    fetchPrivateLinkUrlHelper(argument, [this](const QString &link) { copyUrlToClipboard(link); });
}

void SocketApi::command_EMAIL_PRIVATE_LINK(const QString &argument, SocketListener *)
{
    fetchPrivateLinkUrlHelper(argument, [this](const QString &link) { emailPrivateLink(link); });
}

void SocketApi::command_OPEN_PRIVATE_LINK(const QString &argument, SocketListener *)
{
    fetchPrivateLinkUrlHelper(argument, [this](const QString &link) { openPrivateLink(link); });
}

// Takes one or more paths joined by the record separator. Paths outside every folder are skipped
// without stopping the rest. Two files of one folder schedule it twice but enter the set once, so
// its journal is committed once.
void SocketApi::setPinStates(const QString &argument, PinState state)
{
    QSet<Folder *> asked;
    for (const QString &file : argument.split(recordSeparator)) {
        const FileData data = FileData::get(file);
        if (!data.folder)
            continue;
        // A failure is only logged; the path is still put up for retry and local discovery below.
        if (!data.folder->vfs().setPinState(data.folderRelativePath, state)) {
            qCWarning(lcSocketApi) << "Could not set pin state of" << data.folderRelativePath
                                   << (state == PinState::AlwaysLocal ? "to always local" : "to online only");
        }
        // These three steps make the new state take effect: the path is retried, local discovery
        // is told to look at it, and the folder is scheduled to run.
        data.folder->retryNowOnUserRequest(data.folderRelativePath);
        data.folder->schedulePathForLocalDiscovery(data.folderRelativePath);
        data.folder->scheduleThisFolderSoon();
        asked.insert(data.folder);
    }
    // On the disk at once: the next run may be a while off, and a crash before it would drop the request.
    for (Folder *folder : asked)
        folder->journalDb()->commit(QStringLiteral("availability asked for by the user"));
}

void SocketApi::command_MAKE_AVAILABLE_LOCALLY(const QString &argument, SocketListener *)
{
    setPinStates(argument, PinState::AlwaysLocal);
}

void SocketApi::command_MAKE_ONLINE_ONLY(const QString &argument, SocketListener *)
{
    setPinStates(argument, PinState::OnlineOnly);
}

void SocketApi::command_RESOLVE_CONFLICT(const QString &argument, SocketListener *)
{
    const FileData data = FileData::get(argument);
    if (!data.folder || !Utility::isConflictFile(data.folderRelativePath))
        return;
    // The journal works with UTF-8 paths relative to the folder, hence the conversion both ways.
    const QString basePath =
        QString::fromUtf8(data.folder->journalDb()->conflictFileBaseName(data.folderRelativePath.toUtf8()));
    const QString root = data.folder->path();
    const QString baseFile = root + basePath;

    // The folder may go while the dialog is open.
    const QPointer<Folder> folder(data.folder);
    ConflictDialog dialog;
    dialog.setBaseFilename(QFileInfo(baseFile).fileName());
    // The conflict copy is the local version, and the file under the original name is the remote
    // one.
    dialog.setLocalVersionFilename(root + data.folderRelativePath);
    dialog.setRemoteVersionFilename(baseFile);
    // The guarded pointer turns null if the folder was destroyed while the dialog ran, so it is
    // tested after the dialog returns, not before.
    if (UserPrompt::instance()->execDialog(dialog, QStringLiteral("conflict-dialog")) == QDialog::Accepted && folder)
        folder->scheduleThisFolderSoon();
}

void SocketApi::command_DELETE_ITEM(const QString &argument, SocketListener *)
{
    const FileData data = FileData::get(argument);
    // Asks the same function that describes the menu's offer, because a client can send this line
    // for any path. Plain conflict resolution and None are both refused.
    const LocalItemAction offered = localItemAction(data);
    if (offered != LocalItemAction::MoveOrDeleteConflict && offered != LocalItemAction::MoveOrDelete) {
        qCWarning(lcSocketApi) << "Not deleting an item the menu does not offer to delete:" << argument;
        return;
    }
    ConflictSolver solver;
    // Only the local name is set; keeping the remote version then means giving up this one file.
    solver.setLocalVersionFilename(data.folder->path() + data.folderRelativePath);
    solver.exec(ConflictSolver::KeepRemoteVersion);
}

void SocketApi::command_MOVE_ITEM(const QString &argument, SocketListener *)
{
    const FileData data = FileData::get(argument);
    // An empty relative path is the sync folder itself, which cannot be moved.
    if (!data.folder || data.folderRelativePath.isEmpty())
        return;

    // The dialog starts at the item's present place, under its original name if it is a conflict
    // copy.
    QString proposal = data.folderRelativePath;
    if (Utility::isConflictFile(proposal))
        proposal = QString::fromUtf8(data.folder->journalDb()->conflictFileBaseName(proposal.toUtf8()));
    const SyncJournalFileRecord parentRecord = data.parentFolder().journalRecord();
    const auto needed = QFileInfo(data.localPath).isDir() ? RemotePermissions::CanAddSubDirectories
                                                          : RemotePermissions::CanAddFile;
    // Where the parent does not allow adding such an item, only the file name is kept, which puts
    // the proposal in the folder's root: "Docs/a.txt" becomes "a.txt". A parent without a valid
    // record, such as the root, leaves the proposal as it is.
    if (parentRecord.isValid() && !parentRecord._remotePerm.hasPermission(needed))
        proposal = QFileInfo(proposal).fileName();

    // Worked out before the dialog opens, so nothing after it has to touch the folder again.
    const QString localFile = data.folder->path() + data.folderRelativePath;
    const QString target = UserPrompt::instance()->saveFileName(QStringLiteral("move-item"), tr("Select new location …"),
                                                                QString(), data.folder->path() + proposal);
    // An empty name means the user cancelled; the item stays where it is.
    if (target.isEmpty())
        return;
    // The move is expressed as a conflict solved in favour of the local file, with the chosen
    // target in the role of the remote version.
    ConflictSolver solver;
    solver.setLocalVersionFilename(localFile);
    solver.setRemoteVersionFilename(target);
    solver.exec(ConflictSolver::KeepLocalVersion);
}

void SocketApi::command_LOCK_FILE(const QString &argument, SocketListener *)
{
    setFileLock(argument, SyncFileItem::LockStatus::LockedItem);
}

void SocketApi::command_UNLOCK_FILE(const QString &argument, SocketListener *)
{
    setFileLock(argument, SyncFileItem::LockStatus::UnlockedItem);
}

// Does nothing without a connection, since the lock is set on the server. Afterwards the path is
// marked for remote discovery and the folder scheduled, so that the next run reads the item's
// state from the server again.
void SocketApi::setFileLock(const QString &localFile, SyncFileItem::LockStatus lockStatus) const
{
    const FileData data = FileData::get(localFile);
    if (!data.folder || !accountConnected(data.folder))
        return;
    const AccountPtr account = data.folder->accountState()->account();
    account->setLockFileState(data.serverRelativePath, data.folder->journalDb(), lockStatus);
    // The journal knows folder-relative paths; the server path of a folder below the server's
    // root would mark nothing.
    data.folder->journalDb()->schedulePathForRemoteDiscovery(data.folderRelativePath);
    data.folder->scheduleThisFolderSoon();
}

void SocketApi::command_ENCRYPT(const QString &argument, SocketListener *)
{
    const FileData data = FileData::get(argument);
    const SyncJournalFileRecord record = data.journalRecord();
    // The menu offers it only for a recorded directory in a folder.
    if (!data.folder || !record.isValid()) {
        qCWarning(lcSocketApi) << "Not encrypting an item outside the journal:" << argument;
        return;
    }
    const AccountPtr account = data.folder->accountState()->account();
    // Without a mnemonic the account has no keys set up for encryption, so the user is told where
    // to configure it and no job is started.
    if (!account->e2e() || account->e2e()->_mnemonic.isEmpty()) {
        UserPrompt::instance()->critical(
            QStringLiteral("encrypt-no-e2e"), tr("Failed to encrypt folder at \"%1\"").arg(data.folderRelativePath),
            tr("The account %1 does not have end-to-end encryption configured. Please configure this in your account "
               "settings to enable folder encryption.")
                .arg(account->prettyName()));
        return;
    }

    // The job gets the path without outer slashes: "/Docs/" becomes "Docs". A lone "/" is kept, as
    // trimming it would leave an empty path.
    QString path = record.path();
    if (path != QLatin1String("/")) {
        if (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        if (path.startsWith(QLatin1Char('/')))
            path.remove(0, 1);
    }
    auto *job = new EncryptFolderJob(account, data.folder->journalDb(), path, record.numericFileId(), this);
    const QString folderRelativePath = data.folderRelativePath;
    connect(job, &EncryptFolderJob::finished, this, [job, folderRelativePath](int status) {
        // Deletion waits for the event loop, so the job can still be asked for its error text
        // below.
        job->deleteLater();
        if (status == EncryptFolderJob::Error) {
            UserPrompt::instance()->critical(
                QStringLiteral("encrypt-failed"), tr("Failed to encrypt folder"),
                tr("Could not encrypt the following folder: \"%1\".\n\nServer replied with error: %2")
                    .arg(folderRelativePath, job->errorString()));
        } else {
            UserPrompt::instance()->information(
                QStringLiteral("encrypt-done"), tr("Folder encrypted successfully"),
                tr("The following folder was encrypted successfully: \"%1\"").arg(folderRelativePath));
        }
    });
    job->start();
}

// Asks the server for an editing address for the file and opens it in the browser. The file needs
// a journal record and an editor that handles its type; otherwise nothing happens.
void SocketApi::command_EDIT(const QString &argument, SocketListener *)
{
    const FileData data = FileData::get(argument);
    if (!data.folder) {
        qCWarning(lcSocketApi) << "Unknown path" << argument;
        return;
    }
    if (!data.journalRecord().isValid())
        return;
    // Also returns null when the account is not connected, so no separate connection check is
    // needed here.
    const DirectEditor *editor = getDirectEditorForLocalFile(data.localPath);
    if (!editor)
        return;

    auto *job = new JsonApiJob(data.folder->accountState()->account(),
                               QLatin1String(Protocol::directEditingPath) + QStringLiteral("/open"), this);
    job->setVerb(SimpleApiJob::Verb::Post);
    QUrlQuery params;
    params.addQueryItem(QStringLiteral("path"), data.serverRelativePath);
    params.addQueryItem(QStringLiteral("editorId"), editor->id());
    job->addQueryParams(params);
    // The address sits at ocs, data, url in the answer. A missing level reads as an empty object,
    // so an answer of another shape ends in an empty string and no browser is opened.
    connect(job, &JsonApiJob::jsonReceived, this, [](const QJsonDocument &json) {
        const QString url = json.object()
                                .value(QStringLiteral("ocs")).toObject()
                                .value(QStringLiteral("data")).toObject()
                                .value(QStringLiteral("url")).toString();
        if (!url.isEmpty())
            Utility::openBrowser(QUrl(url));
    });
    job->start();
}

// Finds the type of the file and picks an editor for it, or null if there is none.
DirectEditor *SocketApi::getDirectEditorForLocalFile(const QString &localFile) const
{
    const FileData data = FileData::get(localFile);
    if (!data.folder || !accountConnected(data.folder))
        return nullptr;
    // A placeholder has no content to look at.
    const QMimeDatabase database;
    // For a virtual file the type is judged by its extension alone; for others the database may
    // also look into the content.
    const QMimeType type = data.journalRecord().isVirtualFile()
        ? database.mimeTypeForFile(data.localPath, QMimeDatabase::MatchExtension)
        : database.mimeTypeForFile(data.localPath);
    const Capabilities &capabilities = data.folder->accountState()->account()->capabilities();
    // An editor registered for the type itself wins; one that merely lists it as optional is the
    // second choice.
    if (DirectEditor *editor = capabilities.getDirectEditorForMimetype(type))
        return editor;
    return capabilities.getDirectEditorForOptionalMimetype(type);
}

} // namespace SKV
