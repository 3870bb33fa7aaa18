// SPDX-License-Identifier: GPL-2.0-or-later
#include "socketapi.h"
#include "accountmanager.h"
#include "asserts.h"
#include "folder.h"
#include "folderman.h"
#include "guiconstants.h"
#include "socketapijob.h"
#include "socketapijobv2.h"
#include "socketlistener.h"
#include "socketuploadjob.h"
#include "syncfilestatustracker.h"
#include "theme.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QMetaMethod>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SKV {

// Serves file-manager clients over a local socket: it tells them which folders are synced, pushes
// status changes and answers requests. Incoming bytes go from slotReadSocket() through readLines()
// to handleLine(), which turns the command word into a method signature and looks it up in the
// meta-object. Plain commands run at once; ASYNC_ and V2/ commands run later, as jobs from the
// event loop. Messages go out through the listeners in _listeners, one per connection, and
// broadcasts walk a copy of that table. FileData maps a client's path to a sync folder, a path
// within it and a server path.
Q_LOGGING_CATEGORY(lcSocketApi, "corvane.gui.socketapi", QtInfoMsg)

namespace {

const QLatin1String asyncPrefix("ASYNC_");
const QLatin1String v2Prefix("V2/");
// Placeholders of the suffix mode carry it; the server knows the item without it.
const QLatin1String virtualFileSuffix(".vantora");

// Folder paths always end in "/".
QString removeTrailingSlash(const QString &path)
{
    return path.left(path.size() - 1);
}

// Registering and testing a directory use the same form: "/" separators, no trailing "/".
uint directoryHashOf(const QString &path)
{
    // The part before the last slash is hashed, so an item stands for its directory:
    // "/home/a/x.txt" and "/home/a/y.txt" both hash "/home/a".
    return qHash(path.left(path.lastIndexOf(QLatin1Char('/'))));
}

QString buildMessage(const QString &verb, const QString &path, const QString &status = QString())
{
    QString message = verb;
    if (!status.isEmpty())
        message += QLatin1Char(':') + status;
    if (!path.isEmpty())
        message += QLatin1Char(':') + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    return message;
}

// The text has to equal the signature the meta-object holds, with no spaces and no const
// reference. "V2/LIST_ACCOUNTS" becomes
// "command_V2_LIST_ACCOUNTS(QSharedPointer<SocketApiJobV2>)": a slash cannot be part of a method
// name, so it turns into an underscore, while ASYNC_ stays as it is.
QByteArray handlerSignature(const QByteArray &command)
{
    if (command.startsWith(asyncPrefix.latin1()))
        return "command_" + command + "(QSharedPointer<SocketApiJob>)";
    if (command.startsWith(v2Prefix.latin1()))
        return "command_V2_" + command.mid(v2Prefix.size()) + "(QSharedPointer<SocketApiJobV2>)";
    return "command_" + command + "(QString,SocketListener*)";
}

// Stands in for a connection that is not (or no longer) in the table: sends go nowhere.
QSharedPointer<SocketListener> socketlessListener()
{
    static const auto listener = QSharedPointer<SocketListener>::create(nullptr);
    return listener;
}

void warnUnsupported(const QByteArray &command, const QString &argument)
{
    qCWarning(lcSocketApi) << "The command is not supported by this version of the client:" << command
                           << "with argument:" << argument;
}

// The next line, with its line end, when it holds at most maxLine bytes; else a part of it without
// the line end. Read in small pieces: asking the device for a line of up to maxLine bytes makes it
// allocate (and the system map and unmap) that much for every line.
QByteArray readRequestLine(QIODevice *socket, qint64 maxLine)
{
    QByteArray line;
    char piece[4096];
    // readLine() hands over at most 4095 bytes here, as it keeps one for the closing null. A
    // longer line therefore takes several rounds, and the loop ends once the bytes gathered exceed
    // maxLine.
    while (line.size() <= maxLine) {
        const qint64 read = socket->readLine(piece, sizeof piece);
        if (read <= 0)
            break;
        line.append(piece, int(read));
        if (line.endsWith('\n'))
            return line.size() <= maxLine ? line : line.left(int(maxLine));
    }
    return line;
}

// Blanks of the argument are part of a path: only the line end and blanks before the command go.
QByteArray requestText(QByteArray line)
{
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    int start = 0;
    while (start < line.size() && std::isspace(static_cast<unsigned char>(line.at(start))))
        ++start;
    return line.mid(start);
}

// Asks the kernel for the user id of the process at the other end; when that cannot be told, the
// answer is no.
bool peerIsThisUser(QLocalSocket *socket)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::getuid();
}

} // namespace

SocketApi::SocketApi(QObject *parent)
    : QObject(parent)
{
    // Queued calls copy their arguments through the meta-type system, so the job pointers must be
    // known under exactly the names used in the signatures.
    qRegisterMetaType<SocketListener *>("SocketListener*");
    qRegisterMetaType<QSharedPointer<SocketApiJob>>("QSharedPointer<SocketApiJob>");
    qRegisterMetaType<QSharedPointer<SocketApiJobV2>>("QSharedPointer<SocketApiJobV2>");

    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QLatin1Char('/')
        + Theme::instance()->appName();
    _socketPath = folder + QStringLiteral("/socket");

    _localServer.setSocketOptions(QLocalServer::UserAccessOption);
    if (prepareSocketFolder(folder)) {
        // A socket file left by a run that did not end normally would make listen() fail, as the
        // address counts as in use. It is removed only once the folder has proved to be this
        // user's.
        QLocalServer::removeServer(_socketPath);
        _localServer.listen(_socketPath);
    }
    if (_localServer.isListening())
        qCInfo(lcSocketApi) << "server started, listening at " << _socketPath;
    else
        qCWarning(lcSocketApi) << "can't start server" << _socketPath << _localServer.errorString();

    connect(&_localServer, &QLocalServer::newConnection, this, &SocketApi::slotNewConnection);
    if (FolderMan *folderMan = FolderMan::instance())
        connect(folderMan, &FolderMan::folderSyncStateChange, this, &SocketApi::slotUpdateFolderView);
}

SocketApi::~SocketApi()
{
    qCDebug(lcSocketApi) << "dtor";
    _localServer.close();
    // The connections go with the server; they must not call back into a half-destroyed object.
    for (const QObject *socket : _listeners.keys())
        disconnect(socket, nullptr, this, nullptr);
    _listeners.clear();
}

// The socket's folder must be a private folder of this user: another user's folder could
// hand our clients to a server of theirs.
bool SocketApi::prepareSocketFolder(const QString &folder) const
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat info {};
    // lstat() does not follow links, so a link in the folder's place fails the directory test
    // below even when it leads to a folder of this user.
    if (::lstat(path.constData(), &info) != 0) {
        // Missing parents are made as needed, but the folder itself by mkdir(), which fails if
        // something with that name has appeared meanwhile. After a successful mkdir() the type and
        // owner are read afresh, so the tests below judge what is really there.
        const bool created = errno == ENOENT && QDir().mkpath(QFileInfo(folder).path())
            && ::mkdir(path.constData(), S_IRWXU) == 0;
        qCDebug(lcSocketApi) << "creating" << folder << created;
        if (!created || ::lstat(path.constData(), &info) != 0)
            return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        qCWarning(lcSocketApi) << "The socket folder is not a folder of this user:" << folder;
        return false;
    }
    if ((info.st_mode & 07777) != S_IRWXU && ::chmod(path.constData(), S_IRWXU) != 0) {
        qCWarning(lcSocketApi) << "Could not make the socket folder private:" << folder;
        return false;
    }
    return true;
}

QString SocketApi::buildRegisterPathMessage(const QString &path)
{
    return QStringLiteral("REGISTER_PATH:") + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

void SocketApi::slotNewConnection()
{
    while (QLocalSocket *socket = _localServer.nextPendingConnection()) {
        if (!peerIsThisUser(socket)) {
            qCWarning(lcSocketApi) << "Refusing a connection from another user:" << socket;
            socket->abort();
            socket->deleteLater();
            continue;
        }
        acceptConnection(socket);
    }
}

void SocketApi::acceptConnection(QLocalSocket *socket)
{
    qCDebug(lcSocketApi) << "New connection" << socket;
    connect(socket, &QLocalSocket::readyRead, this, &SocketApi::slotReadSocket);
    connect(socket, &QLocalSocket::disconnected, this, &SocketApi::onLostConnection);
    connect(socket, &QObject::destroyed, this, &SocketApi::slotSocketDestroyed);
    const auto listener = QSharedPointer<SocketListener>::create(socket);
    _listeners.insert(socket, listener);

    const FolderMan *folderMan = FolderMan::instance();
    if (!folderMan)
        return;
    // A new client has missed the earlier broadcasts of slotRegisterPath(), so it is told about
    // the folders here; those that cannot sync now are left out.
    for (Folder *folder : folderMan->map()) {
        if (!folder->canSync())
            continue;
        const QString message = buildRegisterPathMessage(removeTrailingSlash(folder->path()));
        qCDebug(lcSocketApi) << "Trying to send SocketAPI Register Path Message -->" << message << "to" << socket;
        listener->sendMessage(message);
    }
}

void SocketApi::onLostConnection()
{
    auto *socket = qobject_cast<QIODevice *>(sender());
    if (!socket)
        return;
    qCInfo(lcSocketApi) << "Lost connection " << socket;
    // Deleted later because the socket is still emitting the signal that led here.
    socket->deleteLater();
    _listeners.remove(socket);
}

void SocketApi::slotSocketDestroyed(QObject *object)
{
    _listeners.remove(object);
}

void SocketApi::slotReadSocket()
{
    auto *socket = qobject_cast<QIODevice *>(sender());
    if (!socket)
        return;
    // A handler may run a nested event loop (a question to the user); a readyRead of the same
    // socket in there is taken up when the running loop has ended.
    if (_socketsBeingRead.contains(socket)) {
        _socketsBeingRead[socket] = true;
        return;
    }
    // The guard turns null when the socket is deleted during a handler's event loop; the table
    // test covers one that was disconnected but not yet deleted.
    const QPointer<QIODevice> guard(socket);
    const bool known = _listeners.contains(socket);
    bool again = true;
    while (again && guard && (!known || _listeners.contains(socket))) {
        _socketsBeingRead.insert(socket, false);
        readLines(socket);
        // Taken out even if the socket is gone, so that a later socket at the same address is not
        // mistaken for one being read.
        again = _socketsBeingRead.take(socket);
    }
}

void SocketApi::readLines(QIODevice *socket)
{
    const bool known = _listeners.contains(socket);
    const QSharedPointer<SocketListener> listener = known ? _listeners.value(socket) : socketlessListener();
    const QPointer<QIODevice> guard(socket);
    const qint64 maxLine = GuiConstants::socketMaxLineBytes;

    for (;;) {
        const bool whole = socket->canReadLine();
        const QByteArray raw = whole ? readRequestLine(socket, maxLine) : QByteArray();
        // An unfinished line waits in the socket's buffer for the next readyRead. Once more than
        // maxLine bytes are there without a line end, raw stays empty and the client is
        // disconnected below, so the waiting has a limit.
        if (!whole && socket->bytesAvailable() <= maxLine)
            return;
        if (!raw.endsWith('\n')) {
            qCWarning(lcSocketApi) << "Disconnecting a client whose request line is longer than" << maxLine
                                   << "bytes:" << socket;
            if (auto *localSocket = qobject_cast<QLocalSocket *>(socket))
                localSocket->abort();
            return;
        }

        // Names stay in the form sent: the engine keeps them as the disk holds them (see FileData::get).
        const QString line = QString::fromUtf8(requestText(raw));
        qCDebug(lcSocketApi) << "Received SocketAPI message <--" << line << "from" << socket;
        handleLine(line, listener);
        if (!guard || (known && !_listeners.contains(socket)))
            return;
        dropWorstBacklogs();
    }
}

void SocketApi::handleLine(const QString &line, const QSharedPointer<SocketListener> &listener)
{
    // Only the first colon splits, so a path may hold more of them:
    // "retrieve_file_status:/home/a/b:c" gives RETRIEVE_FILE_STATUS and "/home/a/b:c". Without a
    // colon the index is -1, left(-1) takes the whole line as the command, and the argument stays
    // empty.
    const int colon = line.indexOf(QLatin1Char(':'));
    const QByteArray command = line.left(colon).toUtf8().toUpper();
    const QString argument = colon < 0 ? QString() : line.mid(colon + 1);

    const QByteArray signature = handlerSignature(command);
    // Looked up in the object's own meta-object, so that a subclass can bring handlers.
    const int handler = metaObject()->indexOfMethod(signature.constData());
    if (handler < 0) {
        listener->sendError(QStringLiteral("Function %1 not found").arg(QString::fromUtf8(signature)));
        SKV_ASSERT_X(handler >= 0, QStringLiteral("no handler ") + QString::fromUtf8(signature));
    }

    if (command.startsWith(asyncPrefix.latin1()))
        return dispatchAsync(command, argument, handler, listener);
    if (command.startsWith(v2Prefix.latin1()))
        return dispatchV2(command, argument, handler, listener);
    if (handler >= 0) {
        SKV_ASSERT(thread() == QThread::currentThread());
        // A direct call ends before this returns, so the bare listener pointer is enough: the
        // caller holds the shared one for that time.
        metaObject()->method(handler).invoke(this, Qt::DirectConnection, Q_ARG(QString, argument),
                                                Q_ARG(SocketListener *, listener.data()));
    }
}

void SocketApi::dispatchAsync(const QByteArray &command, const QString &argument, int handler,
                              const QSharedPointer<SocketListener> &listener)
{
    // Exactly one "|" is accepted: 7|{"a":1} gives the job "7" and the object with its arguments.
    // Text after it that is not a JSON object gives empty arguments rather than an error.
    const QStringList parts = argument.split(QLatin1Char('|'));
    if (parts.size() != 2) {
        listener->sendError(QStringLiteral("argument count is wrong"));
        return;
    }
    const QJsonObject arguments = QJsonDocument::fromJson(parts.at(1).toUtf8()).object();
    // Releasing the last reference leads to deleteLater(), so the job is destroyed from the event
    // loop and not in the middle of a call that still runs in it.
    const QSharedPointer<SocketApiJob> job(new SocketApiJob(parts.at(0), listener, arguments), &QObject::deleteLater);
    if (handler < 0) {
        warnUnsupported(command, argument);
        job->reject(QStringLiteral("command not found"));
        return;
    }
    // Queued, so the handler starts from the event loop and not within the reading of lines; the
    // queued call holds a copy of the pointer, which keeps the job alive until then.
    metaObject()->method(handler).invoke(this, Qt::QueuedConnection, Q_ARG(QSharedPointer<SocketApiJob>, job));
}

void SocketApi::dispatchV2(const QByteArray &command, const QString &argument, int handler,
                           const QSharedPointer<SocketListener> &listener)
{
    QJsonParseError error {};
    const QJsonDocument request = QJsonDocument::fromJson(argument.toUtf8(), &error);
    // Without a parsed request there is no job to answer through, so the error goes straight to
    // the listener.
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcSocketApi) << "Invalid json" << argument << error.errorString();
        listener->sendError(error.errorString());
        return;
    }
    const QSharedPointer<SocketApiJobV2> job(new SocketApiJobV2(listener, command, request.object()),
                                             &QObject::deleteLater);
    if (handler < 0) {
        warnUnsupported(command, argument);
        job->failure(QStringLiteral("command not found"));
        return;
    }
    metaObject()->method(handler).invoke(this, Qt::QueuedConnection, Q_ARG(QSharedPointer<SocketApiJobV2>, job));
}

void SocketApi::broadcastMessage(const QString &message, bool waitForWritten)
{
    // A copy: a send may drop a client and so change the table.
    const auto listeners = _listeners;
    for (const auto &listener : listeners)
        listener->sendMessage(message, waitForWritten);
    dropWorstBacklogs();
}

// Limits what all clients together may leave unread, dropping the largest backlogs first so that
// few clients lose their connection. With a limit of 100 and backlogs of 70, 40 and 10, the total
// of 120 falls to 50 after the first drop, and the other two stay.
void SocketApi::dropWorstBacklogs()
{
    QVector<QPair<qint64, SocketListener *>> backlogs;
    qint64 total = 0;
    for (const auto &listener : qAsConst(_listeners)) {
        const qint64 unsent = listener->unsentBytes();
        if (unsent > 0) {
            backlogs.append({unsent, listener.data()});
            total += unsent;
        }
    }
    if (total <= GuiConstants::socketMaxUnsentBytesTotal)
        return;
    std::sort(backlogs.begin(), backlogs.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &backlog : qAsConst(backlogs)) {
        if (total <= GuiConstants::socketMaxUnsentBytesTotal)
            break;
        qCWarning(lcSocketApi) << "The clients together leave" << total << "bytes unread, more than"
                               << GuiConstants::socketMaxUnsentBytesTotal;
        backlog.second->drop();
        total -= backlog.first;
    }
}

void SocketApi::slotRegisterPath(const QString &alias)
{
    if (_registeredAliases.contains(alias))
        return;
    if (Folder *folder = FolderMan::instance() ? FolderMan::instance()->folder(alias) : nullptr) {
        const QString message = buildRegisterPathMessage(removeTrailingSlash(folder->path()));
        const auto listeners = _listeners;
        for (const auto &listener : listeners) {
            qCInfo(lcSocketApi) << "Trying to send SocketAPI Register Path Message -->" << message << "to"
                                << listener->socket();
            listener->sendMessage(message);
        }
    }
    _registeredAliases.insert(alias);
}

void SocketApi::slotUnregisterPath(const QString &alias)
{
    qCInfo(lcSocketApi) << "Unregister path" << alias;
    if (!_registeredAliases.contains(alias))
        return;
    // The folder must still be known to FolderMan at this point, since the message needs its path.
    if (Folder *folder = FolderMan::instance() ? FolderMan::instance()->folder(alias) : nullptr)
        broadcastMessage(buildMessage(QStringLiteral("UNREGISTER_PATH"), removeTrailingSlash(folder->path())), true);
    _registeredAliases.remove(alias);
}

void SocketApi::slotUpdateFolderView(Folder *folder)
{
    if (_listeners.isEmpty() || !folder)
        return;
    const SyncResult::Status status = folder->syncResult().status();
    switch (status) {
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
    case SyncResult::Paused:
    case SyncResult::Problem:
    case SyncResult::Error:
    case SyncResult::SetupError: {
        const QString root = removeTrailingSlash(folder->path());
        // The empty relative path stands for the folder itself. This status reaches only clients
        // whose filter matches the directory above the root, as directoryHashOf() cuts the last
        // name, while UPDATE_VIEW goes to all connected clients.
        broadcastStatusPushMessage(root, folder->syncEngine().syncFileStatusTracker().fileStatus(QString()));
        broadcastMessage(buildMessage(QStringLiteral("UPDATE_VIEW"), root));
        // A run's start and end reach the file managers now, not after the run's first busy stretch.
        const auto listeners = _listeners;
        for (const auto &listener : listeners)
            listener->flush();
        return;
    }
    default:
        qCDebug(lcSocketApi) << "Not sending UPDATE_VIEW for" << folder->alias() << "because status() is" << status;
    }
}

// The filter works by directory: a status of /home/a/x.txt goes to clients that asked about
// something in /home/a. A false match costs one needless message.
void SocketApi::broadcastStatusPushMessage(const QString &systemPath, SyncFileStatus fileStatus)
{
    const QString message = buildMessage(QStringLiteral("STATUS"), systemPath, fileStatus.toSocketAPIString());
    const uint directoryHash = directoryHashOf(systemPath);
    const auto listeners = _listeners;
    for (const auto &listener : listeners)
        listener->sendMessageIfDirectoryMonitored(message, directoryHash);
    dropWorstBacklogs();
}

// Answers with the status of one item and, if it lies in a sync folder, remembers its directory so
// that later changes there are pushed to this client. A link is judged as itself, not by its
// target.
void SocketApi::command_RETRIEVE_FILE_STATUS(const QString &argument, SocketListener *listener)
{
    const FileData data = FileData::getItself(argument);
    QString word = SyncFileStatus().toSocketAPIString();
    if (data.folder) {
        listener->registerMonitoredDirectory(directoryHashOf(data.localPath));
        word = data.syncFileStatus().toSocketAPIString();
    }
    // The path goes back as the client sent it, not as resolved, so the client can match the reply
    // to its question.
    listener->sendMessage(QStringLiteral("STATUS:") + word + QLatin1Char(':') + QDir::toNativeSeparators(argument));
}

void SocketApi::command_RETRIEVE_FOLDER_STATUS(const QString &argument, SocketListener *listener)
{
    command_RETRIEVE_FILE_STATUS(argument, listener);
}

void SocketApi::command_V2_LIST_ACCOUNTS(const QSharedPointer<SocketApiJobV2> &job) const
{
    QJsonArray accounts;
    for (const AccountStatePtr &state : AccountManager::instance()->accounts()) {
        const AccountPtr account = state->account();
        if (!account)
            continue;
        accounts.append(QJsonObject { { QStringLiteral("name"), account->displayName() },
                                      { QStringLiteral("id"), account->id() } });
    }
    job->success({ { QStringLiteral("accounts"), accounts } });
}

void SocketApi::command_V2_UPLOAD_FILES_FROM(const QSharedPointer<SocketApiJobV2> &job) const
{
    // The upload job answers the request and goes with its answer.
    auto *upload = new SocketUploadJob(job);
    upload->start();
}

namespace {

// ASCII text is the same in each Unicode normalization form, so formOnDisk() can leave such a path
// alone without looking at the disk.
bool isAscii(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

bool existsOnDisk(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The path in the Unicode form the disk holds: the name as sent first, then its composed and
// decomposed forms, since a file manager may send another form than the one on disk.
QString formOnDisk(const QString &path)
{
    if (isAscii(path) || existsOnDisk(path))
        return path;
    // An "é" may be the single U+00E9 or "e" followed by U+0301. If neither form is found, as for
    // a deleted item, the path stays as sent.
    for (const auto form : {QString::NormalizationForm_C, QString::NormalizationForm_D}) {
        const QString other = path.normalized(form);
        if (other != path && existsOnDisk(other))
            return other;
    }
    return path;
}

} // namespace

SocketApi::FileData SocketApi::FileData::get(const QString &localFile)
{
    QString path = QDir::cleanPath(localFile);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // Where the item really is: a link inside a folder may lead out of it (and one elsewhere
    // into it); the folder is judged, and the command acts, on the place the links lead to.
    return forResolvedPath(QDir::cleanPath(canonicalPath(formOnDisk(path))));
}

// Resolves the links above the item but keeps the item's own name when it is a link. With
// /home/a/Sync/l leading to /srv/x, get() yields /srv/x and this yields /home/a/Sync/l. Other
// items, and those directly under the root, go through get().
SocketApi::FileData SocketApi::FileData::getItself(const QString &localFile)
{
    QString path = QDir::cleanPath(localFile);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    path = formOnDisk(path);
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0 || !QFileInfo(path).isSymLink())
        return get(localFile);
    const QString parent = QDir::cleanPath(canonicalPath(path.left(slash)));
    return forResolvedPath(parent + path.mid(slash));
}

// Expects a path with its links already resolved. Outside the sync folders only localPath is set,
// so folder must be tested for null before the other fields are used.
SocketApi::FileData SocketApi::FileData::forResolvedPath(const QString &localPath)
{
    FileData data;
    data.localPath = localPath;
    data.folder = FolderMan::instance() ? FolderMan::instance()->folderForPath(data.localPath) : nullptr;
    if (!data.folder)
        return data;

    // The 1 skips the slash: with the folder /home/a/Sync, 12 characters long,
    // /home/a/Sync/docs/x.txt gives docs/x.txt. For the folder itself nothing is left, and the
    // empty path means its root.
    data.folderRelativePath = data.localPath.mid(data.folder->cleanPath().size() + 1);
    data.serverRelativePath = QDir(data.folder->remotePath()).filePath(data.folderRelativePath);
    // Only the server path loses the suffix: a.txt.vantora is a.txt there, while
    // folderRelativePath keeps the name on disk, which the status and journal lookups use.
    if (data.serverRelativePath.endsWith(virtualFileSuffix))
        data.serverRelativePath.chop(virtualFileSuffix.size());
    return data;
}

SyncFileStatus SocketApi::FileData::syncFileStatus() const
{
    if (!folder)
        return SyncFileStatus(SyncFileStatus::TagNone);
    return folder->syncEngine().syncFileStatusTracker().fileStatus(folderRelativePath);
}

SyncJournalFileRecord SocketApi::FileData::journalRecord() const
{
    SyncJournalFileRecord record;
    if (!folder)
        return record;
    if (!folder->journalDb()->getFileRecord(folderRelativePath, &record))
        qCWarning(lcSocketApi) << "Failed to get journal record for path" << folderRelativePath;
    return record;
}

// Goes through get(), so the folder is looked up anew: the parent of a sync root lies outside that
// folder and gives a null folder unless another one holds it.
SocketApi::FileData SocketApi::FileData::parentFolder() const
{
    return get(QFileInfo(localPath).path());
}

} // namespace SKV
