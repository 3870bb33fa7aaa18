// SPDX-License-Identifier: GPL-2.0-or-later
// Keeps the users and file trees of a standalone test server in a data folder between runs:
// the metadata in an SQLite database ("metadata.db"), each file's bytes in a file of its own
// under "contents/". Changes are written at the end of the event-loop turn that made them, so
// start and stop read and write metadata only; the server's file trees refer to the content
// files instead of holding the bytes. The program owns the store and the server; the store
// observes every tree of the server.
#pragma once

#include "filetree.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace SKV {
namespace Test {

class TestServer;

class DataFolderStore : public QObject
{
    Q_OBJECT
public:
    // The server must outlive the store.
    explicit DataFolderStore(TestServer *server, QObject *parent = nullptr);
    ~DataFolderStore() override;

    // Opens the folder (created 0700 when missing) and loads its users and files into the
    // server. A database that cannot be read is an error: the server must never serve an
    // empty tree in place of the user's files.
    bool open(const QString &folder, QString *error);

    // Writes every change since the last write; runs by itself after changes, and once more
    // before the program ends.
    bool flush(QString *error);

    // Looks for users and trees the server gained and changes of accounts; the program calls
    // it after each request.
    void scheduleFlush();

    // Other parts of the server (shares, activities, keys) keep a JSON document each under a
    // name: document() gives what the folder held at open, and the source is asked at every
    // write; a document that changed is written with the files.
    QJsonObject document(const QString &name) const { return _writtenDocuments.value(name); }
    void setDocumentSource(const QString &name, const std::function<QJsonObject()> &source) { _documentSources[name] = source; }

    static QString databaseFileName() { return QStringLiteral("metadata.db"); }
    static QString contentsFolderName() { return QStringLiteral("contents"); }

private:
    class TreeWatch;

    bool createSchema(QString *error);
    bool load(QString *error);
    bool loadUsers(QHash<QString, QJsonObject> *accounts, QHash<QString, QByteArray> *fingerprints,
                   QHash<QString, qint64> *nextIds, QString *error);
    bool loadTrees(const QHash<QString, QByteArray> &fingerprints, const QHash<QString, qint64> &nextIds,
                   std::map<QString, std::unique_ptr<FileTree>> *trees, QString *error);
    void removeUnreferencedContents();
    void watchNewTrees();
    bool writeUsers(QString *error);
    bool writeNodes(QString *error);
    bool loadDocuments(QString *error);
    bool writeDocuments(QString *error);
    QString writeContent(FileTree::Node &node, QString *error);
    QString contentPath(const QString &blob) const;
    void release(const QString &blob);
    void onNodeChanged(const QString &user, FileTree::Node &node);
    void onNodeRemoved(const QString &user, FileTree::Node &node);

    TestServer *_server;
    QString _folder;
    QString _connectionName;
    QSqlDatabase _db;
    bool _flushScheduled = false;
    std::map<QString, std::unique_ptr<TreeWatch>> _watches; // by user
    QHash<QString, QJsonObject> _writtenAccounts; // as last written, by user
    std::map<QString, std::function<QJsonObject()>> _documentSources;
    QHash<QString, QJsonObject> _writtenDocuments; // as last written or read, by name
    // Per user: nodes changed since the last write, by id, and ids of removed nodes.
    QHash<QString, QHash<qint64, FileTree::Node *>> _changed;
    QHash<QString, QSet<qint64>> _removed;
    // Per user, the stored rows by node id with the content file each names (empty for folders
    // and empty files); and how many rows name each content file.
    QHash<QString, QHash<qint64, QString>> _storedBlob;
    QHash<QString, int> _blobRefs;
    QSet<QString> _releasedBlobs; // no row names them any more: removed after the next commit
};

} // namespace Test
} // namespace SKV
