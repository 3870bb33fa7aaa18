// SPDX-License-Identifier: GPL-2.0-or-later
#include "filetree.h"

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <cstring>

namespace SKV {
namespace Test {

namespace {
// Stores file bytes as shared pieces in memory or as a reference to a file on disk, and keeps a
// tree of nodes that is changed by path. makeFolder, writeFile, remove and move find the parent
// folder through parentFor, edit its children map and then call touch, which renews ETags up to
// the root and informs the observer. A folder owns its children through unique_ptr while parent
// pointers lead back up without owning, so a Node pointer lasts only until that node is removed,
// overwritten by a move or dropped with the whole tree.
constexpr int fileIdDigits = 8;
}

FileContent::FileContent(const QByteArray &bytes)
    : FileContent(QVector<QByteArray>{bytes})
{
}

FileContent::FileContent(const QVector<QByteArray> &pieces)
{
    for (const QByteArray &piece : pieces) {
        // Empty pieces are dropped, so an empty file has no pieces, and one real chunk among empty
        // ones still counts as a single piece that toByteArray can hand out without joining.
        if (piece.isEmpty())
            continue;
        _pieces.append(piece);
        _size += piece.size();
    }
}

// Nothing is opened here: the size is taken from the caller, and the path being set is what later
// sends reads to the disk.
FileContent FileContent::inFile(const QString &path, qint64 size)
{
    FileContent content;
    content._filePath = path;
    content._size = size;
    return content;
}

// Content on disk has no stored pieces, so it is read whole and returned as one.
QVector<QByteArray> FileContent::pieces() const
{
    if (_filePath.isEmpty())
        return _pieces;
    return {toByteArray()};
}

QByteArray FileContent::toByteArray() const
{
    if (_pieces.size() == 1)
        return _pieces.first();
    return mid(0, _size);
}

// Returns the bytes from position on, cut at the end of the content; a start at or past the end
// gives an empty array. An unreadable file also gives an empty array, with a warning.
QByteArray FileContent::mid(qint64 position, qint64 length) const
{
    const qint64 end = std::min(_size, position + length);
    QByteArray bytes;
    if (position >= end)
        return bytes;
    if (!_filePath.isEmpty()) {
        QFile file(_filePath);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(position)) {
            qWarning("Cannot read the stored content %s: %s", qPrintable(_filePath), qPrintable(file.errorString()));
            return bytes;
        }
        return file.read(end - position);
    }
    bytes.reserve(int(end - position));
    qint64 pieceStart = 0;
    for (const QByteArray &piece : _pieces) {
        const qint64 pieceEnd = pieceStart + piece.size();
        // Clips the wanted range to this piece. With pieces "abcd" and "efg", mid(2, 4) has end 6:
        // the first piece gives 2 to 4, "cd", the second 4 to 6, "ef".
        const qint64 from = std::max(position, pieceStart);
        const qint64 to = std::min(end, pieceEnd);
        if (from < to)
            bytes.append(piece.constData() + (from - pieceStart), int(to - from));
        pieceStart = pieceEnd;
    }
    return bytes;
}

bool FileContent::operator==(const QByteArray &other) const
{
    // Equal sizes are what keeps the memcmp calls below inside other, since the pieces add up to
    // _size.
    if (other.size() != _size)
        return false;
    if (!_filePath.isEmpty())
        return toByteArray() == other;
    qint64 position = 0;
    for (const QByteArray &piece : _pieces) {
        if (memcmp(piece.constData(), other.constData() + position, size_t(piece.size())) != 0)
            return false;
        position += piece.size();
    }
    return true;
}

qint64 FileTree::Node::size() const
{
    if (!isDir)
        return content.size();
    qint64 total = 0;
    for (const auto &child : children)
        total += child.second->size();
    return total;
}

// Built from the parent chain at each call, so renaming or moving a folder changes the paths of
// everything below it without touching those nodes.
QString FileTree::Node::path() const
{
    if (!parent)
        return QString();
    const QString above = parent->path();
    return above.isEmpty() ? name : above + QLatin1Char('/') + name;
}

FileTree::FileTree(const QByteArray &instanceId)
    : _instanceId(instanceId)
    , _etagPrefix(QByteArray::number(QRandomGenerator::global()->generate(), 16))
{
    // The root goes through newNode like any other node and so takes the first id, 1; its null
    // parent ends the upward walks in path and touch.
    _root.reset(newNode(QString(), true, nullptr));
}

QStringList FileTree::split(const QString &path)
{
    // Skipping empty parts makes "/a//b/" the same path as "a/b", and "" or "/" the root.
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

QByteArray FileTree::nextEtag()
{
    // The counter keeps ETags distinct within this tree. It is not saved, so the random prefix is
    // what sets new ETags apart from those restored from an earlier run.
    return _etagPrefix + QByteArray::number(++_etagCounter, 16);
}

FileTree::Node *FileTree::newNode(const QString &name, bool isDir, Node *parent)
{
    auto node = new Node;
    node->name = name;
    node->isDir = isDir;
    node->parent = parent;
    node->numericId = _nextId++;
    // Id 42 with instance id "vantora" gives "00000042vantora"; an id with more than eight digits
    // is kept whole.
    node->fileId = QByteArray::number(node->numericId).rightJustified(fileIdDigits, '0') + _instanceId;
    node->permissions = isDir ? defaultFolderPermissions : defaultFilePermissions;
    node->mtime = QDateTime::currentSecsSinceEpoch();
    node->etag = nextEtag();
    return node;
}

FileTree::Node *FileTree::find(const QString &path) const
{
    Node *node = _root.get();
    for (const QString &part : split(path)) {
        if (!node->isDir)
            return nullptr;
        const auto it = node->children.find(part);
        if (it == node->children.end())
            return nullptr;
        node = it->second.get();
    }
    return node;
}

void FileTree::touch(Node *node)
{
    // Each level gets an ETag of its own: a change to "a/b/f" renews f, b, a and the root, in that
    // order.
    for (; node; node = node->parent) {
        node->etag = nextEtag();
        noteChanged(node);
    }
}

void FileTree::noteChanged(Node *node)
{
    if (_observer)
        _observer->nodeChanged(*node);
}

// The observer is not told about the restored nodes. The given root must have a null parent, and
// nextId must lie above every id in use, or newNode would hand out an id twice.
void FileTree::restore(std::unique_ptr<Node> root, qint64 nextId)
{
    _root = std::move(root);
    _nextId = nextId;
}

// Splits off the last part as the name and looks up the rest, which must be an existing folder:
// "a/b/c" gives name "c" and the node of "a/b", while "c" alone gives the root. Sets *error on
// each way out, to None on success; whether the name itself exists is left to the callers.
FileTree::Node *FileTree::parentFor(const QString &path, QString *name, Error *error) const
{
    QStringList parts = split(path);
    if (parts.isEmpty()) {
        *error = Error::Forbidden; // the root itself cannot be created, replaced or removed
        return nullptr;
    }
    *name = parts.takeLast();
    if (*name == QLatin1String(".") || *name == QLatin1String("..")) {
        *error = Error::Forbidden;
        return nullptr;
    }
    Node *parent = find(parts.join(QLatin1Char('/')));
    if (!parent) {
        *error = Error::ParentMissing;
        return nullptr;
    }
    if (!parent->isDir) {
        *error = Error::ParentNotFolder;
        return nullptr;
    }
    *error = Error::None;
    return parent;
}

FileTree::Node *FileTree::makeFolder(const QString &path, Error *error)
{
    QString name;
    Node *parent = parentFor(path, &name, error);
    if (!parent)
        return nullptr;
    if (parent->children.count(name)) {
        *error = Error::Exists;
        return nullptr;
    }
    Node *node = newNode(name, true, parent);
    parent->children[name].reset(node);
    // The new folder already has a fresh ETag from newNode, so it is only reported, and touch
    // starts at its parent.
    noteChanged(node);
    touch(parent);
    return node;
}

FileTree::Node *FileTree::writeFile(const QString &path, const FileContent &content, qint64 mtime, Error *error)
{
    QString name;
    Node *parent = parentFor(path, &name, error);
    if (!parent)
        return nullptr;
    // Indexing creates an empty slot for a new name, which is filled below. An existing file keeps
    // its node, and with it its id and permissions.
    auto &slot = parent->children[name];
    if (slot && slot->isDir) {
        *error = Error::IsFolder;
        return nullptr;
    }
    if (!slot)
        slot.reset(newNode(name, false, parent));
    Node *node = slot.get();
    node->content = content;
    node->mtime = mtime;
    // The old checksums belong to the replaced bytes; an uploader's new ones have to be set after
    // this call.
    node->checksums.clear();
    touch(node);
    return node;
}

FileTree::Error FileTree::remove(const QString &path)
{
    QString name;
    Error error;
    Node *parent = parentFor(path, &name, &error);
    // For a removal, a missing or non-folder parent just means that the item is not there;
    // Forbidden is passed on.
    if (!parent)
        return error == Error::ParentMissing || error == Error::ParentNotFolder ? Error::NotFound : error;
    const auto it = parent->children.find(name);
    if (it == parent->children.end())
        return Error::NotFound;
    // Must come before erase, which destroys the node and its whole subtree.
    if (_observer)
        _observer->nodeRemoved(*it->second);
    parent->children.erase(it);
    touch(parent);
    return Error::None;
}

FileTree::Node *FileTree::move(const QString &from, const QString &to, bool overwrite, bool *replaced, Error *error)
{
    *replaced = false;
    QString fromName;
    Node *fromParent = parentFor(from, &fromName, error);
    if (!fromParent || !fromParent->children.count(fromName)) {
        // parentFor reports None when only the item itself is missing, so the error is set here.
        // Problems with the target's parent are passed on unchanged below.
        if (*error != Error::Forbidden)
            *error = Error::NotFound;
        return nullptr;
    }
    QString toName;
    Node *toParent = parentFor(to, &toName, error);
    if (!toParent)
        return nullptr;
    Node *source = fromParent->children[fromName].get();
    // A folder cannot go below itself.
    for (Node *n = toParent; n; n = n->parent) {
        // Moving "a" to "a/b/c" meets a while walking up from "a/b" and is refused; otherwise the
        // subtree would be cut off from the root and own itself.
        if (n == source) {
            *error = Error::Forbidden;
            return nullptr;
        }
    }
    // Has to come before the overwrite step, which would otherwise erase the source as its own
    // target. No ETag changes.
    if (fromParent == toParent && fromName == toName)
        return source;
    if (toParent->children.count(toName)) {
        if (!overwrite) {
            *error = Error::Exists;
            return nullptr;
        }
        if (_observer)
            _observer->nodeRemoved(*toParent->children[toName]);
        toParent->children.erase(toName);
        *replaced = true;
    }
    // Ownership is taken out first, so the erase removes just an empty slot and the node's address
    // and subtree survive.
    std::unique_ptr<Node> moving = std::move(fromParent->children[fromName]);
    fromParent->children.erase(fromName);
    moving->name = toName;
    moving->parent = toParent;
    Node *node = moving.get();
    toParent->children[toName] = std::move(moving);
    // Reported once name and parent are updated, so that path() already gives the new place.
    noteChanged(node);
    // The moved item keeps its own ETag; both folder chains change.
    touch(fromParent);
    touch(toParent);
    return node;
}

FileTree::Node *FileTree::makePath(const QString &path)
{
    Node *node = _root.get();
    for (const QString &part : split(path)) {
        auto &slot = node->children[part];
        if (!slot) {
            slot.reset(newNode(part, true, node));
            noteChanged(slot.get());
            touch(node);
        }
        // A file on the way gives null. Nothing has been created by then, as a folder made here
        // has no children to run into.
        if (!slot->isDir)
            return nullptr;
        node = slot.get();
    }
    return node;
}

} // namespace Test
} // namespace SKV
