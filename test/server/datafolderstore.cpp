// SPDX-License-Identifier: GPL-2.0-or-later
#include "datafolderstore.h"

#include "testserver.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <set>

namespace SKV {
namespace Test {

namespace {

// Mirrors the server's users, file trees and named JSON documents into an SQLite database, and
// file bytes into separate content files. open() reads the rows, rebuilds the trees, hands them to
// the server and puts a TreeWatch on each; later tree changes land in _changed and _removed, and a
// zero timer folds those of one event-loop turn into a single flush(). flush() writes users, nodes
// and documents in one transaction and deletes content files without a row only after the commit.
// _storedBlob and _blobRefs tie both halves together: which row names which content file, and how
// many rows share it.
constexpr QFile::Permissions ownerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFile::Permissions ownerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;
// 1 << 20 is 1048576 bytes: writeContent() holds at most this much of a file in memory while
// copying it.
constexpr qint64 copyBlockSize = 1 << 20;

// Names read from the database become keys in a folder's children and parts of paths, so one that
// is empty, means a folder itself or its parent, or holds a separator or NUL is refused.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// 64 random bits as 16 hex digits, padded on the left: 255 becomes 00000000000000ff. Nothing here
// checks that the name is free; writeContent() does that when it creates the file.
QString newBlobName()
{
    return QString::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, QLatin1Char('0'));
}

bool exec(QSqlQuery &query, QString *error)
{
    if (query.exec())
        return true;
    *error = query.lastError().text();
    return false;
}

// Visits a folder before its children, so the visitor sees the whole subtree including the node it
// starts from.
template<typename Visit>
void forEachNode(FileTree::Node &node, const Visit &visit)
{
    visit(node);
    for (auto &child : node.children)
        forEachNode(*child.second, visit);
}

} // namespace

// Ties one tree to the user name the store files it under, as the tree's callbacks carry only the
// node. Destroying a watch does not unregister it from the tree; that takes detach(), which may be
// called only while the tree still exists.
class DataFolderStore::TreeWatch : public FileTree::Observer
{
public:
    TreeWatch(DataFolderStore *store, QString user, FileTree *tree)
        : _store(store)
        , _user(std::move(user))
        , _tree(tree)
    {
        _tree->setObserver(this);
    }
    // The address also serves to tell whether the server still uses the same tree for this user.
    FileTree *tree() const { return _tree; }
    void detach() { _tree->setObserver(nullptr); }

    void nodeChanged(FileTree::Node &node) override { _store->onNodeChanged(_user, node); }
    void nodeRemoved(FileTree::Node &node) override { _store->onNodeRemoved(_user, node); }

private:
    DataFolderStore *_store;
    QString _user;
    FileTree *_tree;
};

// The store's own address goes into the connection name, so that two stores in one process do not
// share, and replace, each other's database connection.
DataFolderStore::DataFolderStore(TestServer *server, QObject *parent)
    : QObject(parent)
    , _server(server)
    , _connectionName(QStringLiteral("datafolderstore-%1").arg(quintptr(this), 0, 16))
{
}

// Writes nothing: changes still waiting for the timer need a flush() before this, because the
// timer is bound to the store and dies with it.
DataFolderStore::~DataFolderStore()
{
    // Trees the server still holds must not call a store that is gone.
    for (auto &watch : _watches) {
        // If the server has replaced the tree, the watch's pointer may be dangling, so it is
        // compared but not followed.
        if (_server->tree(watch.first) == watch.second->tree())
            watch.second->detach();
    }
    _db.close();
    // Qt wants no QSqlDatabase handle left on a connection when it is removed, so the member is
    // emptied first.
    _db = QSqlDatabase();
    QSqlDatabase::removeDatabase(_connectionName);
}

QString DataFolderStore::contentPath(const QString &blob) const
{
    return _folder + QLatin1Char('/') + contentsFolderName() + QLatin1Char('/') + blob;
}

// Expects a new store with empty maps. The folders get their permissions before the database is
// created inside them, and false comes with a text in *error.
bool DataFolderStore::open(const QString &folder, QString *error)
{
    _folder = QDir(folder).absolutePath();
    const QString contents = _folder + QLatin1Char('/') + contentsFolderName();
    if (!QDir().mkpath(contents) || !QFile::setPermissions(_folder, ownerOnlyFolder)
        || !QFile::setPermissions(contents, ownerOnlyFolder)) {
        *error = QStringLiteral("cannot create the data folder %1").arg(_folder);
        return false;
    }
    const QString databasePath = _folder + QLatin1Char('/') + databaseFileName();
    _db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _connectionName);
    _db.setDatabaseName(databasePath);
    if (!_db.open()) {
        *error = QStringLiteral("cannot open %1: %2").arg(databasePath, _db.lastError().text());
        return false;
    }
    // It holds the users' passwords.
    QFile::setPermissions(databasePath, ownerOnlyFile);
    if (!createSchema(error) || !load(error)) {
        *error = QStringLiteral("%1 is damaged: %2").arg(databasePath, *error);
        return false;
    }
    // Must come after load(), which fills _blobRefs: before that, every content file would look
    // unreferenced and be deleted.
    removeUnreferencedContents();
    return true;
}

// Runs at every open; IF NOT EXISTS leaves present tables as they are. The statements run outside
// a transaction, since SQLite cannot switch the journal mode within one. The key (user, id) is
// what lets writeNodes() replace a row by inserting it again.
bool DataFolderStore::createSchema(QString *error)
{
    const char *const statements[] = {
        // Each change is one transaction; the write-ahead log makes a commit cheap.
        "PRAGMA journal_mode=WAL",
        "PRAGMA synchronous=NORMAL",
        "CREATE TABLE IF NOT EXISTS users (name TEXT PRIMARY KEY, account TEXT NOT NULL, fingerprint TEXT, "
        "nextId INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS nodes (user TEXT NOT NULL, id INTEGER NOT NULL, parent INTEGER NOT NULL, "
        "name TEXT NOT NULL, dir INTEGER NOT NULL, mtime INTEGER, etag TEXT NOT NULL, fileId TEXT NOT NULL, "
        "permissions TEXT, checksums TEXT, encrypted INTEGER, size INTEGER NOT NULL, blob TEXT, "
        "PRIMARY KEY (user, id))",
        "CREATE TABLE IF NOT EXISTS documents (name TEXT PRIMARY KEY, body TEXT NOT NULL)",
    };
    for (const char *statement : statements) {
        QSqlQuery query(_db);
        if (!query.exec(QString::fromLatin1(statement))) {
            *error = query.lastError().text();
            return false;
        }
    }
    return true;
}

// Reads all tables into local maps before the server gets its first user, so an unreadable row
// stops the load with the server untouched. Users come first because loadTrees() needs their
// fingerprints and id counters.
bool DataFolderStore::load(QString *error)
{
    QHash<QString, QJsonObject> accounts;
    QHash<QString, QByteArray> fingerprints;
    QHash<QString, qint64> nextIds;
    std::map<QString, std::unique_ptr<FileTree>> trees;
    if (!loadUsers(&accounts, &fingerprints, &nextIds, error) || !loadTrees(fingerprints, nextIds, &trees, error)
        || !loadDocuments(error))
        return false;
    for (auto it = accounts.cbegin(); it != accounts.cend(); ++it) {
        // A user without node rows gets a null entry here, which is an error: even an empty tree
        // has a row for its root.
        auto &tree = trees[it.key()];
        if (!tree) {
            *error = QStringLiteral("the files of %1 are missing").arg(it.key());
            return false;
        }
        FileTree *raw = tree.get();
        _server->restoreUser(it.key(), it.value(), std::move(tree));
        // The watch is set after the tree is rebuilt, so loading does not mark nodes as changed.
        // raw stays valid because moving the unique_ptr does not move the tree.
        _watches[it.key()] = std::make_unique<TreeWatch>(this, it.key(), raw);
        // Built in the same shape as in writeUsers(), so that the first flush finds the account
        // equal and does not write it again.
        QJsonObject written = it.value();
        written.insert(QStringLiteral("fingerprint"), QString::fromLatin1(raw->dataFingerprint));
        written.insert(QStringLiteral("nextId"), raw->nextId());
        _writtenAccounts.insert(it.key(), written);
    }
    return true;
}

bool DataFolderStore::loadUsers(QHash<QString, QJsonObject> *accounts, QHash<QString, QByteArray> *fingerprints,
                                QHash<QString, qint64> *nextIds, QString *error)
{
    QSqlQuery query(_db);
    query.prepare(QStringLiteral("SELECT name, account, fingerprint, nextId FROM users"));
    if (!exec(query, error))
        return false;
    while (query.next()) {
        const QString name = query.value(0).toString();
        const QJsonDocument account = QJsonDocument::fromJson(query.value(1).toByteArray());
        if (name.isEmpty() || !account.isObject()) {
            *error = QStringLiteral("a user without a name or account");
            return false;
        }
        accounts->insert(name, account.object());
        fingerprints->insert(name, query.value(2).toByteArray());
        nextIds->insert(name, query.value(3).toLongLong());
    }
    return true;
}

// Turns flat rows into trees in two steps: read all rows grouped by user, then link them. Content
// files are not opened; a node only gets a reference with the path and the stored size.
bool DataFolderStore::loadTrees(const QHash<QString, QByteArray> &fingerprints, const QHash<QString, qint64> &nextIds,
                                std::map<QString, std::unique_ptr<FileTree>> *trees, QString *error)
{
    struct Row
    {
        std::unique_ptr<FileTree::Node> node;
        qint64 parent;
    };
    std::map<QString, std::map<qint64, Row>> rowsByUser;
    QSqlQuery query(_db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT user, id, parent, name, dir, mtime, etag, fileId, permissions, checksums, "
                                 "encrypted, size, blob FROM nodes"));
    if (!exec(query, error))
        return false;
    while (query.next()) {
        const QString user = query.value(0).toString();
        auto node = std::make_unique<FileTree::Node>();
        node->numericId = query.value(1).toLongLong();
        node->name = query.value(3).toString();
        node->isDir = query.value(4).toBool();
        node->mtime = query.value(5).toLongLong();
        node->etag = query.value(6).toByteArray();
        node->fileId = query.value(7).toByteArray();
        node->permissions = query.value(8).toByteArray();
        node->checksums = query.value(9).toByteArray();
        node->encrypted = query.value(10).toBool();
        const qint64 size = query.value(11).toLongLong();
        const QString blob = query.value(12).toString();
        if (!blob.isEmpty()) {
            node->content = FileContent::inFile(contentPath(blob), size);
            // Several rows may name the same content file; each adds one, and the file may go only
            // when the count is back at zero.
            ++_blobRefs[blob];
        }
        // Taken out first, because node is already moved from when the map entry is assigned.
        const qint64 id = node->numericId;
        // Folders and empty files are recorded too, with an empty name: onNodeRemoved() uses the
        // presence of the id to tell that a row exists.
        _storedBlob[user].insert(id, blob);
        rowsByUser[user][id] = Row{std::move(node), query.value(2).toLongLong()};
    }

    for (auto &entry : rowsByUser) {
        std::unique_ptr<FileTree::Node> root;
        auto &rows = entry.second;
        int roots = 0;
        std::set<std::pair<qint64, QString>> names;
        // First every link is checked, then the children are moved below their folders.
        for (auto &row : rows) {
            FileTree::Node *node = row.second.node.get();
            // Parent 0 marks the root, as writeNodes() stores it for a node without a parent.
            // Exactly one such row is allowed per user, and it must be a folder.
            if (row.second.parent == 0) {
                if (++roots > 1 || !node->isDir) {
                    *error = QStringLiteral("%1 has no single root folder").arg(entry.first);
                    return false;
                }
                continue;
            }
            const auto parent = rows.find(row.second.parent);
            // The parent must exist and be a folder, and a name may occur once per folder; a
            // second one would take the first one's place in children and destroy it.
            if (parent == rows.end() || !parent->second.node->isDir || !isPlainName(node->name)
                || !names.insert({row.second.parent, node->name}).second) {
                *error = QStringLiteral("bad entry \"%1\" of %2").arg(node->name, entry.first);
                return false;
            }
            node->parent = parent->second.node.get();
        }
        // Moving starts only now because the checks above look into the parent's row, which is
        // empty once its node has moved. With root 1, folder 2 in 1 and file 3 in 2, node 2 moves
        // into 1 and then 3 into 2; the parent pointers hold, since the nodes stay at their
        // addresses.
        for (auto &row : rows) {
            if (row.second.parent == 0) {
                root = std::move(row.second.node);
                continue;
            }
            FileTree::Node *parent = row.second.node->parent;
            const QString name = row.second.node->name;
            parent->children[name] = std::move(row.second.node);
        }
        if (!root) {
            *error = QStringLiteral("%1 has no root folder").arg(entry.first);
            return false;
        }
        // Ids are never given out twice, also when the stored counter lags behind.
        const qint64 nextId = std::max(nextIds.value(entry.first), rows.rbegin()->first + 1);
        auto tree = std::make_unique<FileTree>();
        // With a stored counter of 5 and a highest row id of 9 the tree continues at 10. Each user
        // in the map has at least one row, so there is a last one to read.
        tree->restore(std::move(root), nextId);
        tree->dataFingerprint = fingerprints.value(entry.first);
        (*trees)[entry.first] = std::move(tree);
    }
    return true;
}

// Left behind by a run that ended between writing a content file and committing its row.
void DataFolderStore::removeUnreferencedContents()
{
    QDir contents(_folder + QLatin1Char('/') + contentsFolderName());
    // Hidden and system entries are listed as well, so that no leftover file escapes the cleanup;
    // subfolders are left alone.
    const QStringList names = contents.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (!_blobRefs.contains(name))
            contents.remove(name);
    }
}

// However often this is called in one turn, only one timer is pending: three changed files give
// three calls and one flush.
void DataFolderStore::scheduleFlush()
{
    if (_flushScheduled)
        return;
    _flushScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the flush, so that a change reported from then on can schedule the next
        // one.
        _flushScheduled = false;
        QString error;
        if (!flush(&error))
            qWarning("Cannot save the server data: %s", qPrintable(error));
    });
}

// Keyed by id, so repeated changes of a node end as one write of its latest state. The pointer is
// kept until the flush, which is why onNodeRemoved() has to drop it when the node goes.
void DataFolderStore::onNodeChanged(const QString &user, FileTree::Node &node)
{
    _changed[user].insert(node.numericId, &node);
    scheduleFlush();
}

// Needs the node and its children still alive, as it walks the whole subtree: removing a folder
// takes the rows of everything below it.
void DataFolderStore::onNodeRemoved(const QString &user, FileTree::Node &node)
{
    auto &changed = _changed[user];
    auto &removed = _removed[user];
    const auto &stored = _storedBlob[user];
    forEachNode(node, [&](FileTree::Node &gone) {
        changed.remove(gone.numericId);
        // A node that was created and removed between two writes has no row, so there is nothing
        // to delete.
        if (stored.contains(gone.numericId))
            removed.insert(gone.numericId);
    });
    scheduleFlush();
}

// Users the server gained since the last write, and users whose tree was replaced, are
// written whole.
void DataFolderStore::watchNewTrees()
{
    for (const QString &user : _server->userNames()) {
        FileTree *tree = _server->tree(user);
        auto &watch = _watches[user];
        if (watch && watch->tree() == tree)
            continue;
        // A replaced tree's old watch is dropped without detach(), since its tree may no longer
        // exist.
        watch = std::make_unique<TreeWatch>(this, user, tree);
        // All rows of the former tree are marked for deletion; ids the new tree uses again get a
        // fresh row, because writeNodes() deletes before it inserts.
        auto &removed = _removed[user];
        for (auto it = _storedBlob[user].cbegin(); it != _storedBlob[user].cend(); ++it)
            removed.insert(it.key());
        auto &changed = _changed[user];
        // Pending pointers lead into the former tree and must not reach writeNodes().
        changed.clear();
        forEachNode(*tree->root(), [&changed](FileTree::Node &node) { changed.insert(node.numericId, &node); });
    }
}

// watchNewTrees() comes first because it fills the sets that writeNodes() works through. Content
// files are written before the commit and deleted after it, so committed rows do not name a file
// that is already gone.
bool DataFolderStore::flush(QString *error)
{
    watchNewTrees();
    if (!_db.transaction()) {
        *error = _db.lastError().text();
        return false;
    }
    if (!writeUsers(error) || !writeNodes(error) || !writeDocuments(error)) {
        _db.rollback();
        return false;
    }
    if (!_db.commit()) {
        *error = _db.lastError().text();
        return false;
    }
    for (const QString &blob : qAsConst(_releasedBlobs)) {
        // A released file can be in use again: if its count fell from 1 to 0 with a deleted row
        // and a row written later in the same flush raised it to 1, it stays.
        if (_blobRefs.value(blob) > 0)
            continue;
        _blobRefs.remove(blob);
        QFile::remove(contentPath(blob));
    }
    _releasedBlobs.clear();
    return true;
}

// The fingerprint and the id counter join the account for one comparison, so a new file that moves
// the counter from 12 to 13 rewrites the user's row too. They are taken out again before storing,
// as they have columns of their own.
bool DataFolderStore::writeUsers(QString *error)
{
    for (const QString &user : _server->userNames()) {
        const FileTree *tree = _server->tree(user);
        QJsonObject account = _server->userAccount(user);
        account.insert(QStringLiteral("fingerprint"), QString::fromLatin1(tree->dataFingerprint));
        account.insert(QStringLiteral("nextId"), tree->nextId());
        if (_writtenAccounts.value(user) == account)
            continue;
        QJsonObject stored = account;
        stored.remove(QStringLiteral("fingerprint"));
        stored.remove(QStringLiteral("nextId"));
        QSqlQuery query(_db);
        query.prepare(QStringLiteral("INSERT OR REPLACE INTO users (name, account, fingerprint, nextId) VALUES (?, ?, ?, ?)"));
        query.addBindValue(user);
        query.addBindValue(QJsonDocument(stored).toJson(QJsonDocument::Compact));
        query.addBindValue(tree->dataFingerprint);
        query.addBindValue(tree->nextId());
        if (!exec(query, error))
            return false;
        _writtenAccounts.insert(user, account);
    }
    return true;
}

// Fills _writtenDocuments directly, which serves both document() after the open and the comparison
// in writeDocuments().
bool DataFolderStore::loadDocuments(QString *error)
{
    QSqlQuery query(_db);
    query.prepare(QStringLiteral("SELECT name, body FROM documents"));
    if (!exec(query, error))
        return false;
    while (query.next()) {
        const QJsonDocument body = QJsonDocument::fromJson(query.value(1).toByteArray());
        if (!body.isObject()) {
            *error = QStringLiteral("the document %1 is not a JSON object").arg(query.value(0).toString());
            return false;
        }
        _writtenDocuments.insert(query.value(0).toString(), body.object());
    }
    return true;
}

bool DataFolderStore::writeDocuments(QString *error)
{
    for (const auto &source : _documentSources) {
        const QJsonObject document = source.second();
        const auto written = _writtenDocuments.constFind(source.first);
        // A name that was never stored is written even if its source returns an empty object.
        if (written != _writtenDocuments.cend() && *written == document)
            continue;
        QSqlQuery query(_db);
        query.prepare(QStringLiteral("INSERT OR REPLACE INTO documents (name, body) VALUES (?, ?)"));
        query.addBindValue(source.first);
        query.addBindValue(QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact)));
        if (!exec(query, error))
            return false;
        _writtenDocuments.insert(source.first, document);
    }
    return true;
}

// Gives up one row's claim on a content file. An empty name means a folder or an empty file and
// counts for nothing. At zero the file is only noted; flush() deletes it.
void DataFolderStore::release(const QString &blob)
{
    if (blob.isEmpty())
        return;
    if (--_blobRefs[blob] <= 0)
        _releasedBlobs.insert(blob);
}

// Deletes first, then inserts, so that an id present in both sets ends with its new row. The
// removed ids leave _storedBlob as well, so their later rows start without an old content file.
bool DataFolderStore::writeNodes(QString *error)
{
    QSqlQuery remove(_db);
    remove.prepare(QStringLiteral("DELETE FROM nodes WHERE user = ? AND id = ?"));
    for (auto user = _removed.begin(); user != _removed.end(); ++user) {
        auto &stored = _storedBlob[user.key()];
        for (const qint64 id : qAsConst(user.value())) {
            remove.bindValue(0, user.key());
            remove.bindValue(1, id);
            if (!exec(remove, error))
                return false;
            release(stored.take(id));
        }
    }
    _removed.clear();

    QSqlQuery insert(_db);
    insert.prepare(QStringLiteral("INSERT OR REPLACE INTO nodes (user, id, parent, name, dir, mtime, etag, fileId, "
                                  "permissions, checksums, encrypted, size, blob) "
                                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (auto user = _changed.begin(); user != _changed.end(); ++user) {
        auto &stored = _storedBlob[user.key()];
        // The hash gives no order, and none is needed: a row names its parent by id, and
        // loadTrees() links them when all are read.
        for (FileTree::Node *node : qAsConst(user.value())) {
            const QString oldBlob = stored.value(node->numericId);
            QString blob;
            if (!node->isDir && !node->content.isEmpty()) {
                blob = writeContent(*node, error);
                // Null, unlike empty, means that writing failed.
                if (blob.isNull())
                    return false;
            }
            // A change of time or etag alone keeps the name and the counts. New bytes move the
            // claim: the new file goes to 1, and the old one from 1 to 0 and is released, or from
            // 2 to 1 and stays.
            if (blob != oldBlob) {
                if (!blob.isEmpty())
                    ++_blobRefs[blob];
                release(oldBlob);
            }
            stored.insert(node->numericId, blob);
            // The root's name is empty, which must not become NULL.
            const QVariantList values = {user.key(), node->numericId, node->parent ? node->parent->numericId : 0,
                                         node->parent ? node->name : QStringLiteral(""), node->isDir, node->mtime,
                                         QString::fromLatin1(node->etag), QString::fromLatin1(node->fileId),
                                         QString::fromLatin1(node->permissions), QString::fromLatin1(node->checksums),
                                         node->encrypted,
                                         node->isDir ? 0 : node->content.size(), blob.isEmpty() ? QVariant() : blob};
            // The values stand in the order of the column list, 13 in both.
            for (int i = 0; i < values.size(); ++i)
                insert.bindValue(i, values.at(i));
            if (!exec(insert, error))
                return false;
        }
    }
    _changed.clear();
    return true;
}

// The name of the content file that holds a file's bytes: the one it already lives in, or a
// new one written now, after which the node reads its bytes from there.
QString DataFolderStore::writeContent(FileTree::Node &node, QString *error)
{
    const QString existing = node.content.filePath();
    // An empty name yields the contents folder with its trailing slash, so only files directly
    // under this store match. Nodes that share a content file thus get the same name back.
    const QString prefix = contentPath(QString());
    if (existing.startsWith(prefix))
        return existing.mid(prefix.size());

    QString blob = newBlobName();
    QFile file(contentPath(blob));
    // NewOnly refuses an existing file, so a name already taken is never overwritten: the loop
    // draws another. If opening fails and no such file exists, the cause is something else, and
    // retrying would not end.
    while (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (!file.exists()) {
            *error = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
            return QString();
        }
        blob = newBlobName();
        file.setFileName(contentPath(blob));
    }
    // Set while the file is still empty, before any user data is in it.
    file.setPermissions(ownerOnlyFile);
    bool written = true;
    if (existing.isEmpty()) {
        for (const QByteArray &piece : node.content.pieces())
            written = written && file.write(piece) == piece.size();
    } else {
        // Bytes in a file elsewhere are copied block by block: 2.5 MiB take reads at 0, 1 and 2
        // MiB, the last giving 0.5 MiB. An empty block before the end means the source cannot be
        // read and counts as a failure.
        for (qint64 position = 0; written && position < node.content.size(); position += copyBlockSize) {
            const QByteArray block = node.content.mid(position, copyBlockSize);
            written = !block.isEmpty() && file.write(block) == block.size();
        }
    }
    // QFile buffers writes, so a full disk may show only at the flush.
    if (!written || !file.flush()) {
        *error = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
        file.remove();
        return QString();
    }
    file.close();
    // From here on the node no longer holds the bytes itself, and the next flush recognizes the
    // path and reuses the file.
    node.content = FileContent::inFile(file.fileName(), node.content.size());
    return blob;
}

} // namespace Test
} // namespace SKV
