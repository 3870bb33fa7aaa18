// SPDX-License-Identifier: GPL-2.0-or-later
// The in-memory file tree of one user of the test server: files with content, folders, stable
// file ids and ETags. Any change gives the item and every folder above it a new ETag.
// The server owns one tree per user.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <map>
#include <memory>

namespace SKV {
namespace Test {

// A file's bytes: one piece for a file written whole, the chunks as they came for an assembled
// upload, so that joining chunks copies nothing. Pieces are shared and never changed.
class FileContent
{
public:
    FileContent() = default;
    FileContent(const QByteArray &bytes); // NOLINT: a whole file is one piece
    FileContent(const char *bytes) // NOLINT
        : FileContent(QByteArray(bytes))
    {
    }
    explicit FileContent(const QVector<QByteArray> &pieces);
    // Bytes kept in a file of a server's data folder, read only when they are used.
    static FileContent inFile(const QString &path, qint64 size);

    qint64 size() const { return _size; }
    bool isEmpty() const { return _size == 0; }
    QVector<QByteArray> pieces() const;
    // The file that holds the bytes; empty for bytes in memory.
    QString filePath() const { return _filePath; }
    // The bytes in one array: the piece itself when there is one, else a joined copy.
    QByteArray toByteArray() const;
    operator QByteArray() const { return toByteArray(); } // NOLINT: tests compare with byte arrays
    QByteArray mid(qint64 position, qint64 length) const;
    bool operator==(const QByteArray &other) const;

private:
    QVector<QByteArray> _pieces;
    qint64 _size = 0;
    QString _filePath;
};

class FileTree
{
public:
    struct Node
    {
        QString name;
        bool isDir = false;
        FileContent content;
        qint64 mtime = 0; // seconds since the epoch
        QByteArray etag; // unquoted
        qint64 numericId = 0;
        QByteArray fileId; // numeric id padded, plus the instance id
        QByteArray permissions; // server permission string
        QByteArray checksums; // as given by the uploader, "TYPE:hex"
        bool encrypted = false;
        Node *parent = nullptr;
        std::map<QString, std::unique_ptr<Node>> children;

        qint64 size() const; // content size, or the sum below a folder
        QString path() const; // relative to the root, no leading "/", empty for the root
    };

    enum class Error { None, NotFound, ParentMissing, ParentNotFolder, Exists, IsFolder, Forbidden };

    // Told of every change, for a server that keeps its files between runs.
    class Observer
    {
    public:
        virtual ~Observer() = default;
        // A node was created, or its fields, its name or its folder changed.
        virtual void nodeChanged(Node &node) = 0;
        // A node is about to go, with everything below it.
        virtual void nodeRemoved(Node &node) = 0;
    };

    explicit FileTree(const QByteArray &instanceId = "vantora");

    void setObserver(Observer *observer) { _observer = observer; }
    // Reports fields set on a node directly (checksums, the encrypted flag) to the observer.
    void noteChanged(Node *node);
    // Replaces the whole tree with one restored from storage; ids below nextId stay used.
    void restore(std::unique_ptr<Node> root, qint64 nextId);
    qint64 nextId() const { return _nextId; }

    Node *root() const { return _root.get(); }
    Node *find(const QString &path) const;

    Node *makeFolder(const QString &path, Error *error);
    // Creates or replaces a file's content; the file keeps its id when it existed.
    Node *writeFile(const QString &path, const FileContent &content, qint64 mtime, Error *error);
    Error remove(const QString &path);
    // Moves an item (a file keeps its id); *replaced tells whether an item at the target was overwritten.
    Node *move(const QString &from, const QString &to, bool overwrite, bool *replaced, Error *error);

    // Creates the folders along a path, for seeding.
    Node *makePath(const QString &path);

    // Marks a node changed: new ETag for it and every folder above it.
    void touch(Node *node);

    // Where a depth-1 listing puts the listed folder's own entry, by folder path ("" for the
    // root); first when unset. WebDAV fixes no order, and a broken server may leave it out.
    enum class OwnEntry { First, Last, Missing };
    QHash<QString, OwnEntry> listingOwnEntry;

    // Tags of an item by path, as PROPFIND answers "cv:tags" and "cv:system-tags". A system tag
    // is its text under "tag" and its attributes under their names.
    struct Tags
    {
        QStringList tags;
        QVector<QMap<QString, QString>> systemTags;
    };
    QHash<QString, Tags> tags;

    QByteArray dataFingerprint;
    // The server URL, set by the server; sk:privatelink is it, "/f/" and the numeric file id.
    QByteArray serverUrl;
    // Answers for one item (by Node::path()) instead of the usual values, keyed by namespace URI,
    // " " and local name; a null value drops the property (404).
    QHash<QString, QHash<QByteArray, QByteArray>> propertyOverrides;
    QByteArray defaultFilePermissions = "RGDNVW";
    QByteArray defaultFolderPermissions = "RGDNVCK";

    static QStringList split(const QString &path);

    // The whole tree with ids, ETags, times, permissions, checksums and contents, for a
    // server that keeps its data between runs. fromJson replaces the tree only when the whole
    // document reads; otherwise it returns false with the reason and leaves the tree as it was.
    QJsonObject toJson() const;
    bool fromJson(const QJsonObject &json, QString *error);

private:
    Node *newNode(const QString &name, bool isDir, Node *parent);
    QByteArray nextEtag();
    Node *parentFor(const QString &path, QString *name, Error *error) const;

    QByteArray _instanceId;
    QByteArray _etagPrefix;
    qint64 _nextId = 1;
    quint64 _etagCounter = 0;
    std::unique_ptr<Node> _root;
    Observer *_observer = nullptr;
};

} // namespace Test
} // namespace SKV
