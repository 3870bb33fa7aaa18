// SPDX-License-Identifier: GPL-2.0-or-later
// The standalone test server's data folder: users and trees come back as they were written,
// file bytes live in content files that follow every change, and a damaged folder is refused.
// The program itself is killed and restarted to show that changes are written as they happen.
#include "datafolderstore.h"
#include "testserver.h"
#include "testutils.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using SKV::Test::DataFolderStore;
using SKV::Test::FileTree;
using SKV::Test::TestServer;

namespace {

// The SQL statements in damagedFolderIsRefused_data() spell this name out, so both have to change
// together.
const QString user = QStringLiteral("alice");

// A folder that does not exist gives an empty list too, so an empty result does not prove that the
// contents folder is there.
QStringList contentFiles(const QString &folder)
{
    return QDir(folder + QLatin1Char('/') + DataFolderStore::contentsFolderName()).entryList(QDir::Files);
}

// A server with its store, as the standalone program holds them.
struct StoredServer
{
    // Must stay declared before the store: the store receives its address on construction, and
    // members are destroyed in reverse order, so the server outlives the store.
    TestServer server;
    DataFolderStore store{&server};

    // Logs the reason on failure, since QVERIFY around the call would show only that it returned
    // false.
    bool open(const QString &folder)
    {
        QString error;
        const bool opened = store.open(folder, &error);
        if (!opened)
            qWarning() << error;
        return opened;
    }
    FileTree *tree() { return server.tree(user); }
    bool flush()
    {
        QString error;
        const bool flushed = store.flush(&error);
        if (!flushed)
            qWarning() << error;
        return flushed;
    }
};

} // namespace

// All tests use the same data folder, which init() removes before each test function and each data
// row. Within a test, a second StoredServer on that folder sees only what the first one left on
// disk.
class TestDataFolderStore : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    QString folder() const { return _dir.path() + QStringLiteral("/data"); }

private Q_SLOTS:
    void init() { QDir(folder()).removeRecursively(); }

    void treeAndAccountsComeBack()
    {
        // Copied out of the node because the tree that owns it is gone when the second server is
        // compared.
        QByteArray etag;
        QByteArray fileId;
        {
            StoredServer first;
            QVERIFY(first.open(folder()));
            first.server.addUser(user, QStringLiteral("pw"), QStringLiteral("Alice"));
            first.server.addAppPassword(user, QStringLiteral("app-pw"));
            QVERIFY(first.flush()); // as the program does after reading its users: the tree is watched from here on
            FileTree::Error error;
            first.tree()->makePath(QStringLiteral("a"));
            FileTree::Node *node = first.tree()->writeFile(QStringLiteral("a/b.txt"), "bytes", 1000, &error);
            // Set directly on the node, after writeFile() has returned and before the event loop
            // runs again, so the store has to save the node as it is at the end of the turn.
            node->checksums = "SHA1:abc";
            // An empty file gets no content file: the tree now holds two files, yet one content
            // file is expected below.
            first.tree()->writeFile(QStringLiteral("empty.txt"), QByteArray(), 2000, &error);
            etag = node->etag;
            fileId = node->fileId;
            // Written at the end of the event-loop turn, without being asked.
            QTRY_COMPARE(contentFiles(folder()).size(), 1);
            QVERIFY(first.flush());
        }

        StoredServer second;
        QVERIFY(second.open(folder()));
        QVERIFY(second.server.checkPassword(user, QStringLiteral("app-pw")));
        QCOMPARE(second.server.userAccount(user).value(QStringLiteral("displayName")).toString(), QStringLiteral("Alice"));
        const FileTree::Node *node = second.tree()->find(QStringLiteral("a/b.txt"));
        QVERIFY(node);
        QCOMPARE(node->content, QByteArray("bytes"));
        // After reopening, the content is backed by a file inside the data folder.
        QVERIFY(node->content.filePath().startsWith(folder()));
        // Reads a part from the middle: three bytes from offset 1 of "bytes" are "yte".
        QCOMPARE(node->content.mid(1, 3), QByteArray("yte"));
        QCOMPARE(node->etag, etag);
        QCOMPARE(node->fileId, fileId);
        QCOMPARE(node->mtime, qint64(1000));
        QCOMPARE(node->checksums, QByteArray("SHA1:abc"));
        QCOMPARE(second.tree()->find(QStringLiteral("empty.txt"))->content.size(), qint64(0));
        // A new node never takes the id of one that was stored.
        FileTree::Error error;
        // Ids keep counting up across a restart, so the new folder must come after every stored
        // node, this one included.
        QVERIFY(second.tree()->makeFolder(QStringLiteral("new"), &error)->numericId > node->numericId);
    }

    void contentFilesFollowChanges()
    {
        StoredServer stored;
        QVERIFY(stored.open(folder()));
        stored.server.addUser(user, QStringLiteral("pw"));
        FileTree::Error error;
        stored.tree()->writeFile(QStringLiteral("f.txt"), "one", 1, &error);
        QVERIFY(stored.flush());
        // The names are kept to tell a replaced content file from one that was rewritten in place.
        const QStringList first = contentFiles(folder());
        QCOMPARE(first.size(), 1);

        stored.tree()->writeFile(QStringLiteral("f.txt"), "two", 2, &error);
        QVERIFY(stored.flush());
        QCOMPARE(contentFiles(folder()).size(), 1);
        // New bytes go to a file with a new name and the old file is removed: still one file, but
        // another name.
        QVERIFY(contentFiles(folder()) != first);

        bool replaced = false;
        stored.tree()->makePath(QStringLiteral("d"));
        stored.tree()->writeFile(QStringLiteral("d/g.txt"), "three", 3, &error);
        // The target already exists and is replaced by the move. Of the two contents only that of
        // f.txt is still in use, so one content file remains.
        QVERIFY(stored.tree()->move(QStringLiteral("f.txt"), QStringLiteral("d/g.txt"), true, &replaced, &error));
        QVERIFY(stored.flush());
        QCOMPARE(contentFiles(folder()).size(), 1);

        // Removing the folder takes the file inside it along, and with it the last content file.
        QCOMPARE(stored.tree()->remove(QStringLiteral("d")), FileTree::Error::None);
        QVERIFY(stored.flush());
        QVERIFY(contentFiles(folder()).isEmpty());

        // Reads the folder afresh to show that the removal reached the database and not only the
        // tree in memory.
        StoredServer reopened;
        QVERIFY(reopened.open(folder()));
        QVERIFY(!reopened.server.tree(user)->find(QStringLiteral("d")));
    }

    void damagedFolderIsRefused_data()
    {
        QTest::addColumn<QString>("statement");
        // The new node has parent 0 and an empty name like a root, beside the root the user
        // already has.
        QTest::newRow("two roots") << "INSERT INTO nodes VALUES ('alice', 99, 0, '', 1, 0, 'e', 'f', '', '', 0, 0, NULL)";
        // No node has the id 77, so the parent cannot be found.
        QTest::newRow("orphan") << "INSERT INTO nodes VALUES ('alice', 99, 77, 'x', 0, 0, 'e', 'f', '', '', 0, 0, NULL)";
        // The parent 1 exists, which leaves the name ".." as the reason to refuse.
        QTest::newRow("bad name") << "INSERT INTO nodes VALUES ('alice', 99, 1, '..', 0, 0, 'e', 'f', '', '', 0, 0, NULL)";
        // The user stays stored while its whole tree, root included, is gone.
        QTest::newRow("files missing") << "DELETE FROM nodes";
    }

    void damagedFolderIsRefused()
    {
        QFETCH(QString, statement);
        {
            StoredServer stored;
            QVERIFY(stored.open(folder()));
            stored.server.addUser(user, QStringLiteral("pw"));
            // Writes an intact folder first; the end of the block then destroys the store before
            // the database is changed from outside.
            QVERIFY(stored.flush());
        }
        {
            // A connection name of its own keeps this access apart from other connections in the
            // process.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("damage"));
            db.setDatabaseName(folder() + QLatin1Char('/') + DataFolderStore::databaseFileName());
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(statement));
            db.close();
        }
        // Must come after the block above: Qt warns that a connection is still in use if a
        // QSqlDatabase or QSqlQuery on it is alive when it is removed.
        QSqlDatabase::removeDatabase(QStringLiteral("damage"));
        StoredServer stored;
        QString error;
        // Calls the store directly instead of StoredServer::open(), because the error text is
        // checked next.
        QVERIFY(!stored.store.open(folder(), &error));
        QVERIFY2(error.contains(QLatin1String("damaged")), qPrintable(error));
        // A refused folder must not leave a half-loaded user behind on the server.
        QVERIFY(!stored.server.hasUser(user));
    }

    // The program is killed, not stopped: what it answered before is on disk.
    void programKeepsWhatItAnswered()
    {
        const QByteArray big(3 * 1024 * 1024, 'x');
        QFile usersFile(_dir.path() + QStringLiteral("/users.json"));
        QVERIFY(usersFile.open(QIODevice::WriteOnly));
        usersFile.write(R"({"users":[{"user":"alice","password":"pw"}]})");
        // Closing writes out the buffered text before the program reads the file.
        usersFile.close();
        usersFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        // Both starts use the same arguments, so the second one finds the users file as well as
        // the data that the first one stored.
        const QStringList arguments = {QStringLiteral("--data-dir"), folder(), QStringLiteral("--users-file"),
                                       usersFile.fileName()};
        // The first line the program prints is its base URL. If nothing arrives within ten
        // seconds, the returned URL is empty and the isValid() check after each start fails.
        const auto start = [&arguments](QProcess &program) {
            program.start(QStringLiteral(VANTORA_BINARY_DIR "/bin/vantora-testserver"), arguments);
            return program.waitForReadyRead(10000) ? QUrl(QString::fromUtf8(program.readLine().trimmed())) : QUrl();
        };
        QNetworkAccessManager manager;
        // Sends one request and waits up to ten seconds for its end. The returned reply is already
        // marked for deletion, so it has to be read at once, before the event loop runs again, as
        // it does in the next call.
        const auto send = [&manager](const QByteArray &verb, const QUrl &url, const QByteArray &body) {
            QNetworkRequest request(url);
            // Sent with the first request, so the upload does not depend on a login challenge.
            request.setRawHeader("Authorization", "Basic " + QByteArray("alice:pw").toBase64());
            QNetworkReply *reply = manager.sendCustomRequest(request, verb, body);
            QSignalSpy finished(reply, &QNetworkReply::finished);
            // A reply that has already finished emits no further signal, and waiting for one would
            // use up the full ten seconds.
            if (!reply->isFinished())
                finished.wait(10000);
            reply->deleteLater();
            return reply;
        };

        QProcess program;
        QUrl base = start(program);
        QVERIFY(base.isValid());
        const QUrl file(base.toString() + QStringLiteral("remote.php/dav/files/alice/big.bin"));
        // 201 means that the file was created, so the data folder did not hold it before.
        QCOMPARE(send("PUT", file, big)->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
        // The next request is answered after the write of the one before.
        send("PROPFIND", QUrl(base.toString() + QStringLiteral("remote.php/dav/files/alice/")), QByteArray());
        // Gives the program no chance to save on exit, so only what was already written can come
        // back.
        program.kill();
        QVERIFY(program.waitForFinished(5000));

        QProcess again;
        base = start(again);
        QVERIFY(base.isValid());
        // The URL is built anew from the second start's output, because the program may listen on
        // another port than before.
        QCOMPARE(send("GET", QUrl(base.toString() + QStringLiteral("remote.php/dav/files/alice/big.bin")), QByteArray())->readAll(),
                 big);
        // Unlike kill(), this asks the program to stop, and the exit code 0 below shows that it
        // ended in order.
        again.terminate();
        QVERIFY(again.waitForFinished(5000));
        QCOMPARE(again.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDataFolderStore)
#include "testdatafolderstore.moc"
