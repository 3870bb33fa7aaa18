// SPDX-License-Identifier: GPL-2.0-or-later
#include "syncfixture.h"

#include "filesystem.h"
#include "netfixture.h"
#include "syncjournalfilerecord.h"
#include "testutils.h"
#include "vfs.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace SKV {
namespace Test {

namespace {

QByteArray contentHash(const QByteArray &content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
}

QString parentOf(const QString &path)
{
    // "a/b.txt" gives "a". A top-level "b.txt" has no slash, so the index is -1 and the result is
    // empty, which ends the upward walk in recordSynced and spares writeRemote and renameRemote
    // the parent folder.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? path.left(slash) : QString();
}

// Walks depth first and adds what lies below node, never node itself, so the root gets no entry in
// a snapshot.
void collectRemote(const FileTree::Node &node, SyncFixture::Tree &tree)
{
    for (const auto &child : node.children) {
        const FileTree::Node &entry = *child.second;
        if (entry.isDir)
            tree.insert(entry.path(), { true, 0, QByteArray() });
        else
            tree.insert(entry.path(), { false, entry.content.size(), contentHash(entry.content) });
        collectRemote(entry, tree);
    }
}

} // namespace

SyncFixture::SyncFixture(const QSharedPointer<Vfs> &vfs)
    : _vfs(vfs ? vfs : QSharedPointer<Vfs>(new VfsOff))
{
    // A constructor can't return a failure, so it is kept for isReady(). The steps stop at the
    // first that fails, yet the account and the engine are still created.
    _ready = startServer(_server) && _local.isValid() && QDir().mkpath(localPath());
    _account = makeAccount(_server, user(), QStringLiteral("secret"));
    createEngine();
}

void SyncFixture::createEngine()
{
    // The journal comes first because both the Vfs and the engine receive a raw pointer to it.
    // After a kill this method runs again and starts the same Vfs object with the new journal.
    _journal = std::make_unique<SyncJournalDb>(_local.filePath(QStringLiteral(".sync_fixture.db")));

    SyncOptions options;
    options._vfs = _vfs;
    VfsSetupParams params;
    params.localPath = localPath();
    params.remotePath = QStringLiteral("/");
    params.account = _account;
    params.journal = _journal.get();
    options._vfs->start(params);
    _engine = std::make_unique<SyncEngine>(_account, localPath(), options, QStringLiteral("/"), _journal.get());
    _engine->setFreeSpaceProbe(Test::ampleFreeSpace);

    // These connections end with the engine, so each new engine gets its own. A path that
    // completes twice in a run keeps only the later item.
    QObject::connect(_engine.get(), &SyncEngine::itemCompleted, [this](const SyncFileItemPtr &item, ErrorCategory category) {
        _completed.insert(item->destination(), { item, category });
    });
    QObject::connect(_engine.get(), &SyncEngine::syncError,
                     [this](const QString &message, ErrorCategory) { _syncErrors.append(message); });
    if (_engineSetup)
        _engineSetup(*_engine);
}

void SyncFixture::setEngineSetup(const std::function<void(SyncEngine &)> &setup)
{
    // Kept for later engines and applied to the current one at once. A second setup replaces the
    // first for later engines, but what the first did to the current engine stays.
    _engineSetup = setup;
    if (_engineSetup)
        _engineSetup(*_engine);
}

// Copies the journal's files in the middle of the run, silences the server, throws away the engine
// and journal, then puts the copies back under a new engine. What the old engine still writes
// after the copy is lost, as in a real kill.
bool SyncFixture::runSyncKilledAt(const QByteArray &method, const QString &pathPart)
{
    _completed.clear();
    _syncErrors.clear();
    const QString dbPath = _journal->databaseFilePath();
    QTemporaryDir snapshot;
    // SQLite in WAL mode keeps committed transactions in the "-wal" file until a checkpoint, so
    // the main file alone could miss recent commits.
    const QStringList suffixes{QString(), QStringLiteral("-wal")};
    bool killed = false;
    QEventLoop loop;
    auto connection = QObject::connect(&_server, &TestServer::requestReceived, &loop, [&](const HttpRequest &request) {
        // Only the first match counts; a later one must not add the fault again.
        if (killed || request.method != method || !request.path.contains(pathPart))
            return;
        killed = true;
        // The journal's files as a kill leaves them: what was committed by now.
        for (const QString &suffix : suffixes) {
            if (QFile::exists(dbPath + suffix))
                QFile::copy(dbPath + suffix, snapshot.filePath(QStringLiteral("db") + suffix));
        }
        // A dead program sends nothing more: this request and every later one stay unanswered.
        _server.addFault(ServerFault::on("*", QStringLiteral("/")).byPrefix().answer(503).deliver(ReplyDelivery::Mode::NoReply));
        // The quit is deferred so that this handler returns to the server's code before the engine
        // is torn down.
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
    });
    _engine->startSync();
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Queued, because a quit before exec() has no effect: should the run finish inside
    // startSync(), the quit still waits for the loop. The timer here bounds the whole run and,
    // unlike in runSync, is not restarted by progress.
    QObject::connect(_engine.get(), &SyncEngine::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    timeout.start(_syncTimeoutMs);
    // The request may already have arrived during startSync(); then there is nothing left to wait
    // for.
    if (!killed)
        loop.exec();
    QObject::disconnect(connection);
    if (!killed)
        return false;

    // The engine goes first because it uses the journal through a raw pointer. The journal must be
    // closed before its files are replaced, as closing may still write to them.
    _engine.reset();
    _journal->close();
    _journal.reset();
    // "-shm" is removed but has no copy to restore: it is only SQLite's index of the WAL, which is
    // rebuilt on opening, and a stale one would not fit the restored files.
    for (const QString &suffix : suffixes + QStringList{QStringLiteral("-shm")}) {
        QFile::remove(dbPath + suffix);
        if (QFile::exists(snapshot.filePath(QStringLiteral("db") + suffix)))
            QFile::copy(snapshot.filePath(QStringLiteral("db") + suffix), dbPath + suffix);
    }
    // Removes the silence added above, and with it every fault the test had set itself, so a test
    // that needs those must add them again.
    _server.clearFaults();
    createEngine();
    return true;
}

SyncFixture::~SyncFixture()
{
    // The engine must be gone before the journal it points to is closed. The temporary folder is
    // declared before the journal and so is deleted after it.
    _engine.reset();
    _journal->close();
}

bool SyncFixture::runSync(const std::function<void()> &afterStart)
{
    _completed.clear();
    _syncErrors.clear();
    // The spy is in place before the start, so a run that ends within startSync() or afterStart is
    // noticed and the loop below is skipped instead of waiting for a signal that has already
    // passed.
    QSignalSpy finished(_engine.get(), &SyncEngine::finished);
    _engine->startSync();
    if (afterStart)
        afterStart();
    // An event loop wakes as soon as the run ends; polling with pauses would add its pauses
    // to every wait for a worker thread.
    if (finished.isEmpty()) {
        QEventLoop loop;
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(_engine.get(), &SyncEngine::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        // The wait gives up only when the run stops moving: a large run in a slow (sanitized)
        // build may take far longer than the bound, item by item.
        const auto progressed = [&timeout, this] { timeout.start(_syncTimeoutMs); };
        // Starting a running timer again resets it: with a bound of 10000 ms, a run that shows a
        // sign every 9 s goes on, while 10 s without one end the wait. The timer is the context
        // object, so these connections vanish with it and the lambda never outlives the local it
        // refers to.
        QObject::connect(_engine.get(), &SyncEngine::itemDiscovered, &timeout, progressed);
        QObject::connect(_engine.get(), &SyncEngine::aboutToPropagate, &timeout, progressed);
        QObject::connect(_engine.get(), &SyncEngine::itemCompleted, &timeout, progressed);
        QObject::connect(_engine.get(), &SyncEngine::transmissionProgress, &timeout, progressed);
        QObject::connect(&_server, &TestServer::requestAnswered, &timeout, progressed);
        timeout.start(_syncTimeoutMs);
        loop.exec();
    }
    // Still empty means that the timer ended the wait. The caller gets the same false as from a
    // run that finished without success.
    if (finished.isEmpty())
        return false;
    return finished.first().first().toBool();
}

SyncFixture::Tree SyncFixture::localTree() const
{
    Tree tree;
    const QString root = localPath();
    // Hidden and system entries are included so that leftovers such as dot files show up in a
    // comparison.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString full = it.next();
        // The root ends with "/", so "<root>a/b.txt" becomes "a/b.txt", without a leading slash.
        const QString relative = full.mid(root.size());
        const QFileInfo info = it.fileInfo();
        if (info.isDir()) {
            tree.insert(relative, { true, 0, QByteArray() });
            continue;
        }
        const QByteArray content = readFile(full);
        tree.insert(relative, { false, content.size(), contentHash(content) });
    }
    return tree;
}

SyncFixture::Tree SyncFixture::remoteTree()
{
    Tree tree;
    collectRemote(*remote().root(), tree);
    return tree;
}

SyncFixture::Entry SyncFixture::fileEntry(const QByteArray &content)
{
    return { false, content.size(), contentHash(content) };
}

// The copy of actual serves as a work list: each entry that is matched is taken out, and what
// remains at the end is unexpected.
QString SyncFixture::diff(const Tree &expected, Tree actual)
{
    QStringList problems;
    QStringList patterns;
    // Exact names go first, so that a pattern can't use up an entry that is expected by name. An
    // entry that differs is taken out too and is therefore reported once, not again as unexpected.
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (it.key().contains(QLatin1Char('*')))
            patterns.append(it.key());
        else if (!actual.contains(it.key()))
            problems.append(QStringLiteral("missing ") + it.key());
        else if (actual.take(it.key()) != it.value())
            problems.append(QStringLiteral("differs ") + it.key());
    }
    for (const QString &pattern : qAsConst(patterns)) {
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern));
        auto match = actual.begin();
        // Name and content must both fit, so an entry with a fitting name but other content is
        // passed over. Each pattern uses up exactly one entry; two copies need two patterns.
        while (match != actual.end() && !(re.match(match.key()).hasMatch() && match.value() == expected.value(pattern)))
            ++match;
        if (match == actual.end())
            problems.append(QStringLiteral("no match for ") + pattern);
        else
            actual.erase(match);
    }
    for (auto it = actual.begin(); it != actual.end(); ++it)
        problems.append(QStringLiteral("unexpected ") + it.key());
    return problems.join(QStringLiteral(", "));
}

QString SyncFixture::journalDisagreement(Etags etags)
{
    const Tree local = localTree();
    const Tree server = remoteTree();
    QMap<QString, SyncJournalFileRecord> records;
    _journal->getFilesBelowPath(QByteArray(), [&records](const SyncJournalFileRecord &record) {
        records.insert(QString::fromUtf8(record._path), record);
    });

    QStringList problems;
    // A record with only one side left is accepted here, since a deletion may not have been synced
    // yet.
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        if (!local.contains(it.key()) && !server.contains(it.key()))
            problems.append(QStringLiteral("record for missing ") + it.key());
    }
    for (auto it = server.cbegin(); it != server.cend(); ++it) {
        const QString &path = it.key();
        // A path whose sides differ is not synced; its record may still hold the older state.
        if (!local.contains(path) || local.value(path) != it.value())
            continue;
        const auto record = records.constFind(path);
        if (record == records.cend()) {
            problems.append(QStringLiteral("no record for ") + path);
            continue;
        }
        // The path comes from a snapshot of this same tree, so the node is found.
        const FileTree::Node *node = remote().find(path);
        QStringList wrong;
        // The lag is allowed for folders only; a file's ETag must match in either mode.
        if (record->_etag != node->etag && !(node->isDir && etags == Etags::FolderEtagsMayLag))
            wrong.append(QStringLiteral("ETag %1, server %2").arg(QString::fromUtf8(record->_etag), QString::fromUtf8(node->etag)));
        if (record->_fileId != node->fileId)
            wrong.append(QStringLiteral("file id %1, server %2").arg(QString::fromUtf8(record->_fileId), QString::fromUtf8(node->fileId)));
        // The second test catches a file whose record is neither a folder nor a plain file.
        if (record->isDirectory() != node->isDir || (!node->isDir && !record->isFile()))
            wrong.append(QStringLiteral("type %1").arg(int(record->_type)));
        if (!node->isDir && record->_fileSize != node->size())
            wrong.append(QStringLiteral("size %1, server %2").arg(record->_fileSize).arg(node->size()));
        if (!wrong.isEmpty())
            problems.append(path + QStringLiteral(": ") + wrong.join(QStringLiteral("; ")));
    }
    return problems.join(QStringLiteral(", "));
}

bool SyncFixture::writeLocal(const QString &path, const QByteArray &content, qint64 mtime)
{
    const QString full = localPath() + path;
    if (!writeFile(full, content))
        return false;
    // The time is set after the content, because writing would renew it. ReadWrite opens the file
    // without truncating it, which WriteOnly alone would do.
    QFile file(full);
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(QDateTime::fromSecsSinceEpoch(mtime), QFileDevice::FileModificationTime);
}

bool SyncFixture::makeLocalDir(const QString &path)
{
    return QDir().mkpath(localPath() + path);
}

bool SyncFixture::removeLocal(const QString &path)
{
    const QString full = localPath() + path;
    if (QFileInfo(full).isDir())
        return QDir(full).removeRecursively();
    return QFile::remove(full);
}

bool SyncFixture::renameLocal(const QString &from, const QString &to)
{
    const QString target = localPath() + to;
    // QDir::rename doesn't create folders, hence mkpath first, and it fails when the target exists
    // rather than replacing it.
    return QDir().mkpath(QFileInfo(target).path()) && QDir().rename(localPath() + from, target);
}

bool SyncFixture::writeRemote(const QString &path, const QByteArray &content, qint64 mtime)
{
    const QString parent = parentOf(path);
    if (!parent.isEmpty())
        remote().makePath(parent);
    FileTree::Error error = FileTree::Error::None;
    return remote().writeFile(path, content, mtime, &error) && error == FileTree::Error::None;
}

bool SyncFixture::makeRemoteDir(const QString &path)
{
    return remote().makePath(path) != nullptr;
}

bool SyncFixture::removeRemote(const QString &path)
{
    return remote().remove(path) == FileTree::Error::None;
}

bool SyncFixture::renameRemote(const QString &from, const QString &to)
{
    const QString parent = parentOf(to);
    if (!parent.isEmpty())
        remote().makePath(parent);
    FileTree::Error error = FileTree::Error::None;
    bool replaced = false;
    return remote().move(from, to, false, &replaced, &error) && error == FileTree::Error::None;
}

bool SyncFixture::seedSynced(const QString &path, const QByteArray &content, qint64 mtime)
{
    // The order matters: the record is made from the server's node and the file on disk, so both
    // must exist by then. The first failure skips the rest.
    return writeRemote(path, content, mtime) && writeLocal(path, content, mtime) && recordSynced(path);
}

bool SyncFixture::seedSyncedDir(const QString &path)
{
    return makeRemoteDir(path) && makeLocalDir(path) && recordSynced(path);
}

bool SyncFixture::recordSynced(const QString &path)
{
    // Writing below a folder renews its ETag, so the records of the folders above are renewed too.
    for (QString current = path; !current.isEmpty(); current = parentOf(current)) {
        // For "a/b/c.txt" this records the file, then "a/b", then "a". A path missing on either
        // side ends the walk with false.
        const FileTree::Node *node = remote().find(current);
        if (!node || !recordNode(*node))
            return false;
    }
    return true;
}

bool SyncFixture::recordSyncedTree()
{
    // The lambda calls itself by name and so needs a std::function. A folder is recorded before
    // its children, and the first server item without a local counterpart stops the whole walk.
    std::function<bool(const FileTree::Node &)> recordBelow = [&](const FileTree::Node &folder) {
        for (const auto &child : folder.children) {
            if (!recordNode(*child.second) || !recordBelow(*child.second))
                return false;
        }
        return true;
    };
    // One transaction: a commit per record would make large trees take minutes.
    _journal->commitIfNeededAndStartNewTransaction(QStringLiteral("seeding"));
    const bool recorded = recordBelow(*remote().root());
    // Commits after a failure too, so the records made before it stay in the journal.
    _journal->commit(QStringLiteral("seeded"), false);
    return recorded;
}

bool SyncFixture::recordNode(const FileTree::Node &node)
{
    const QString path = node.path();
    const QString local = localPath() + path;
    return QFileInfo::exists(local) && bool(_journal->setFileRecord(syncedRecord(node, path, local)));
}

// ETag, file id and permissions come from the server's node; time, size and inode from the disk.
// The local file must therefore have its final content and time before this is called.
SyncJournalFileRecord syncedRecord(const FileTree::Node &node, const QString &path, const QString &localFile)
{
    const QFileInfo info(localFile);
    SyncJournalFileRecord record;
    record._path = path.toUtf8();
    record._type = node.isDir ? FsWalkEnums::ItemTypeDirectory : FsWalkEnums::ItemTypeFile;
    record._etag = node.etag;
    record._fileId = node.fileId;
    record._remotePerm = RemotePermissions::fromServerString(QString::fromUtf8(node.permissions));
    record._modtime = info.lastModified().toSecsSinceEpoch();
    // The size a file system reports for a folder varies, so folders get a fixed 0.
    record._fileSize = node.isDir ? 0 : info.size();
    // Local renames are found by inode.
    FileSystem::getInode(localFile, &record._inode);
    return record;
}

} // namespace Test
} // namespace SKV
