// SPDX-License-Identifier: GPL-2.0-or-later
// The per-user local socket server that file-manager extensions talk to: one text line per
// request and per message, handlers found by name ("command_" + WORD), folder roots announced
// to every client, status pushes to the clients that look at a directory.
// The folder manager creates and owns the one instance; everything runs on the GUI thread.
#pragma once

#include "pinstate.h"
#include "syncfileitem.h"
#include "syncfilestatus.h"
#include "syncjournalfilerecord.h"

#include <QByteArray>
#include <QHash>
#include <QLocalServer>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QFileInfo;
class QIODevice;
class QLocalSocket;

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcSocketApi)

class DirectEditor;
class Folder;
class SocketApiJob;
class SocketApiJobV2;
class SocketListener;

class SocketApi : public QObject
{
    Q_OBJECT
public:
    explicit SocketApi(QObject *parent = nullptr);
    ~SocketApi() override;

    // Where the server listens (or tried to).
    QString socketPath() const { return _socketPath; }
    bool isListening() const { return _localServer.isListening(); }

    static QString buildRegisterPathMessage(const QString &path);

    // A local path resolved into its sync folder; the relative paths stay empty without one.
    struct FileData
    {
        static FileData get(const QString &localFile);
        // As get, but a symbolic link stands for itself, not for the item it leads to: what a
        // file manager shows a badge on.
        static FileData getItself(const QString &localFile);
        // The tracker's status of the path; "none" outside every folder.
        SyncFileStatus syncFileStatus() const;
        // The journal's record; invalid outside every folder or without a row.
        SyncJournalFileRecord journalRecord() const;
        FileData parentFolder() const;

        Folder *folder = nullptr;
        QString localPath;
        QString folderRelativePath;
        QString serverRelativePath;

    private:
        static FileData forResolvedPath(const QString &localPath);
    };

    // What the context menu offers for an item that is a conflict copy or is not on the server.
    enum class LocalItemAction { None, ResolveConflict, MoveOrDeleteConflict, MoveOrDelete };
    static LocalItemAction localItemAction(const FileData &fileData);

    enum SharingContextItemEncryptedFlag { UnencryptedItem, EncryptedItem };
    enum SharingContextItemRootEncryptedFolderFlag { NonRootEncryptedFolder, RootEncryptedFolder };

public Q_SLOTS:
    void copyUrlToClipboard(const QString &link);
    void emailPrivateLink(const QString &link);
    void openPrivateLink(const QString &link);

    void slotRegisterPath(const QString &alias);
    void slotUnregisterPath(const QString &alias);
    void slotUpdateFolderView(SKV::Folder *folder);
    void broadcastStatusPushMessage(const QString &systemPath, SKV::SyncFileStatus fileStatus);

Q_SIGNALS:
    void shareCommandReceived(const QString &localPath);
    void fileActivityCommandReceived(const QString &localPath);

private Q_SLOTS:
    void slotNewConnection();
    void onLostConnection();
    void slotSocketDestroyed(QObject *object);
    void slotReadSocket();

private:
    // Handlers, found by their signature; the argument names are part of the protocol's lookup.
    Q_INVOKABLE void command_RETRIEVE_FILE_STATUS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_RETRIEVE_FOLDER_STATUS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_V2_LIST_ACCOUNTS(const QSharedPointer<SocketApiJobV2> &job) const;
    Q_INVOKABLE void command_V2_UPLOAD_FILES_FROM(const QSharedPointer<SocketApiJobV2> &job) const;

    // File-manager commands (socketapi_commands.cpp).
    Q_INVOKABLE void command_VERSION(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_SHARE_MENU_TITLE(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_GET_STRINGS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_SHARE(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_MANAGE_PUBLIC_LINKS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_LEAVESHARE(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_ACTIVITY(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_COPY_PUBLIC_LINK(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_COPY_SECUREFILEDROP_LINK(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_COPY_PRIVATE_LINK(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_EMAIL_PRIVATE_LINK(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_OPEN_PRIVATE_LINK(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_MAKE_AVAILABLE_LOCALLY(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_MAKE_ONLINE_ONLY(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_RESOLVE_CONFLICT(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_DELETE_ITEM(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_MOVE_ITEM(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_LOCK_FILE(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_UNLOCK_FILE(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_ENCRYPT(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_EDIT(const QString &argument, SocketListener *listener);

    // The context menu (socketapi_menu.cpp).
    Q_INVOKABLE void command_GET_MENU_ITEMS(const QString &argument, SocketListener *listener);

    void copyPublicLink(const QString &localFile, bool isSecureFileDropOnlyFolder);
    void fetchPrivateLinkUrlHelper(const QString &localFile, const std::function<void(const QString &url)> &targetFun);
    void setPinStates(const QString &argument, PinState state);
    void setFileLock(const QString &localFile, SyncFileItem::LockStatus lockStatus) const;
    DirectEditor *getDirectEditorForLocalFile(const QString &localFile) const;

    void sendItemMenuEntries(const FileData &fileData, SocketListener *listener) const;
    void sendPinMenuEntries(const QStringList &files, SocketListener *listener) const;
    void sendLockFileInfoMenuEntries(const QFileInfo &fileInfo, Folder *syncFolder, const FileData &fileData,
                                     SocketListener *listener, const SyncJournalFileRecord &record) const;
    void sendEncryptFolderCommandMenuEntries(const QFileInfo &fileInfo, const FileData &fileData, bool isE2eEncryptedPath,
                                             SocketListener *listener) const;
    void sendLockFileCommandMenuEntries(const QFileInfo &fileInfo, Folder *syncFolder, const FileData &fileData,
                                        SocketListener *listener) const;
    void sendSharingContextMenuOptions(const FileData &fileData, SocketListener *listener,
                                       SharingContextItemEncryptedFlag itemEncryptionFlag,
                                       SharingContextItemRootEncryptedFolderFlag rootE2eeFolderFlag) const;

    bool prepareSocketFolder(const QString &folder) const;
    void acceptConnection(QLocalSocket *socket);
    void readLines(QIODevice *socket);
    // A malformed request is answered with an error; the lines behind it are handled all the same.
    void handleLine(const QString &line, const QSharedPointer<SocketListener> &listener);
    void dispatchAsync(const QByteArray &command, const QString &argument, int handler,
                       const QSharedPointer<SocketListener> &listener);
    void dispatchV2(const QByteArray &command, const QString &argument, int handler,
                    const QSharedPointer<SocketListener> &listener);
    void broadcastMessage(const QString &message, bool waitForWritten = false);
    // Each client has its own limit of unsent bytes; together they may hold no more than
    // socketMaxUnsentBytesTotal: the clients with the most unsent are dropped first.
    void dropWorstBacklogs();

    QString _socketPath;
    QLocalServer _localServer;
    // Keyed by QObject: the destroyed() handler sees a socket whose QIODevice part is gone.
    QMap<const QObject *, QSharedPointer<SocketListener>> _listeners;
    QSet<QString> _registeredAliases;
    // Sockets whose read loop runs, with whether a readyRead came meanwhile.
    QHash<QIODevice *, bool> _socketsBeingRead;
};

} // namespace SKV
