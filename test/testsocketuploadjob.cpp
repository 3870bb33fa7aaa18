// SPDX-License-Identifier: GPL-2.0-or-later
// Uploads of a local folder asked for over the file-manager socket ("V2/UPLOAD_FILES_FROM"),
// against the test server: the new server folder, the file filter, the answer and its one-ness,
// the refused arguments and the throw-away journal.
#include "account.h"
#include "accountmanager.h"
#include "filesystem.h"
#include "logger.h"
#include "netfixture.h"
#include "socketapi.h"
#include "socketclient.h"
#include "syncoptions.h"
#include "testserver.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {

// Drives folder uploads through the socket and checks what reaches both the client and the test
// server. UploadSetup carries one test: request() sends a JSON command with an id, answers()
// collects the result lines with that id, and answer() waits and insists on a single one. The
// tests then compare the answer with the server's file tree and recorded requests. They also poll
// the private temp folder until no upload journal is left.
const QString alice = QStringLiteral("alice");
const QString resultPrefix = QStringLiteral("V2/UPLOAD_FILES_FROM_RESULT:");
const QString davFolder = QStringLiteral("/remote.php/dav/files/alice/");

// Alice's account, the socket server with a client, and a local folder to upload.
struct UploadSetup
{
    TestServer server;
    AccountPtr account;
    QTemporaryDir local;
    SocketApi api;
    // Members are initialised in the order of their declaration, so api has to stay above client,
    // which needs its socket path.
    SocketClient client{api.socketPath()};

    // The server is started before the account is made against it. The account state is set to
    // SignedOut and no test changes it, so the uploads have to work from there.
    UploadSetup()
    {
        startServer(server);
        account = makeAccount(server, alice, QStringLiteral("secret"));
        AccountManager::instance()->addAccount(account)->setState(AccountState::SignedOut);
    }
    // The body runs before the members are destroyed, so the accounts are shut down while the
    // server and the socket still exist.
    ~UploadSetup() { AccountManager::instance()->shutdown(); }

    // Old enough to be uploaded at once.
    void writeLocal(const QString &path, const QByteArray &content = "x")
    {
        QDir().mkpath(QFileInfo(local.filePath(path)).path());
        QFile file(local.filePath(path));
        // A failed QVERIFY leaves only this helper; the test is marked as failed but its body goes
        // on.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // The file is closed before its time is set, since writing out buffered content afterwards
        // would give it a fresh modification time.
        file.close();
        QVERIFY(FileSystem::setModTime(file.fileName(), 1700000000));
    }

    // Null, not empty, selects the default folder or account: an empty string is sent as it is.
    // The call does not wait for a reply.
    void request(const QString &id, const QString &remotePath, const QString &pattern,
                 const QString &localPath = QString(), const QString &accountName = QString())
    {
        const QJsonObject arguments{
            {QStringLiteral("localPath"), localPath.isNull() ? local.path() : localPath},
            {QStringLiteral("remotePath"), remotePath},
            {QStringLiteral("pattern"), pattern},
            {QStringLiteral("account"),
             QJsonObject{{QStringLiteral("name"), accountName.isNull() ? account->displayName() : accountName}}}};
        const QJsonObject line{{QStringLiteral("id"), id}, {QStringLiteral("arguments"), arguments}};
        // The compact form has no line breaks, so the newline at the end is the only one and
        // closes the command.
        client.send("V2/UPLOAD_FILES_FROM:" + QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n");
    }

    QList<QJsonObject> answers(const QString &id) const
    {
        QList<QJsonObject> found;
        for (const QString &line : client.lines(resultPrefix)) {
            // A line that is not valid JSON becomes an empty object, whose id cannot match a
            // non-empty one, so it is passed over.
            const QJsonObject object = QJsonDocument::fromJson(line.mid(resultPrefix.size()).toUtf8()).object();
            if (object.value(QStringLiteral("id")).toString() == id)
                found.append(object.value(QStringLiteral("arguments")).toObject());
        }
        return found;
    }

    // The one answer to the request; waits for it, then a little longer for a second one.
    QJsonObject answer(const QString &id) const
    {
        // After ten seconds without an answer the caller gets an empty object, and its checks on
        // the fields fail instead of the test hanging.
        if (!QTest::qWaitFor([&] { return !answers(id).isEmpty(); }, 10000))
            return {};
        QTest::qWait(50);
        // Two answers yield an object with just "answers": 2. It has neither "error" nor
        // "syncedFiles", so a duplicate shows up as a failed check in the caller.
        return answers(id).size() == 1 ? answers(id).first() : QJsonObject{{QStringLiteral("answers"), answers(id).size()}};
    }

    QStringList syncedFiles(const QJsonObject &answer) const
    {
        QStringList files;
        for (const QJsonValue &value : answer.value(QStringLiteral("syncedFiles")).toArray())
            files.append(value.toString());
        return files;
    }

    int mkcols() const { return server.requests("MKCOL").size(); }
};

QStringList journalFiles()
{
    // The wildcard also finds files with a further suffix, and the whole folder is searched, so a
    // journal left by another run would count as well.
    return QDir(Logger::privateTempFolderPath()).entryList({QStringLiteral("socketupload-*")}, QDir::Files);
}

} // namespace

class TestSocketUploadJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void uploadsTheMatchingFiles()
    {
        UploadSetup setup;
        setup.writeLocal(QStringLiteral("a.txt"));
        setup.writeLocal(QStringLiteral("b.md"));
        setup.writeLocal(QStringLiteral("sub/c.txt"));
        setup.writeLocal(QStringLiteral("sub/d.bin"));

        // The pattern is a regular expression, not a wildcard. It leaves out "b.md" and
        // "sub/d.bin", yet "sub" itself must be created and reported although its name does not
        // match.
        setup.request(QStringLiteral("1"), QStringLiteral("New"), QStringLiteral(".*\\.txt"));
        const QJsonObject answer = setup.answer(QStringLiteral("1"));

        // The temporary directory may be reached through a symbolic link; the answer carries the
        // resolved path.
        QCOMPARE(answer.value(QStringLiteral("localPath")).toString(), QDir(setup.local.path()).canonicalPath());
        const QStringList synced = setup.syncedFiles(answer);
        // Compared as sets, because the order among unrelated items is not fixed.
        QCOMPARE(QSet<QString>(synced.begin(), synced.end()),
                 (QSet<QString>{QStringLiteral("a.txt"), QStringLiteral("sub"), QStringLiteral("sub/c.txt")}));
        // A folder has to come before its content. The set comparison has already proved both are
        // present, so neither index is -1.
        QVERIFY(synced.indexOf(QStringLiteral("sub")) < synced.indexOf(QStringLiteral("sub/c.txt")));
        QCOMPARE(setup.server.requests("MKCOL").first().path, davFolder + QStringLiteral("New"));
        FileTree *tree = setup.server.tree(alice);
        QVERIFY(tree->find(QStringLiteral("New/a.txt")));
        QVERIFY(tree->find(QStringLiteral("New/sub/c.txt")));
        QVERIFY(!tree->find(QStringLiteral("New/b.md")));
        QVERIFY(!tree->find(QStringLiteral("New/sub/d.bin")));
        // The journal may go away shortly after the answer is sent, hence the polling.
        QTRY_COMPARE(journalFiles(), QStringList());

        // The first run created "New", so the same destination is now refused. The error text also
        // shows that the first run is over, as a busy one would be reported differently.
        setup.request(QStringLiteral("2"), QStringLiteral("New"), QStringLiteral(".*"));
        QCOMPARE(setup.answer(QStringLiteral("2")).value(QStringLiteral("error")).toString(),
                 QStringLiteral("Destination /New already exists"));
    }

    void emptyPatternOnlyCreatesTheFolder()
    {
        UploadSetup setup;
        setup.writeLocal(QStringLiteral("a.txt"));
        setup.request(QStringLiteral("1"), QStringLiteral("/Empty"), QString());
        const QJsonObject answer = setup.answer(QStringLiteral("1"));
        // syncedFiles() returns an empty list for a missing field too, so without this check an
        // error answer would pass the next comparison.
        QVERIFY2(answer.contains(QStringLiteral("syncedFiles")), QJsonDocument(answer).toJson().constData());
        QCOMPARE(setup.syncedFiles(answer), QStringList());
        const FileTree::Node *folder = setup.server.tree(alice)->find(QStringLiteral("Empty"));
        QVERIFY(folder && folder->isDir);
        QVERIFY(!setup.server.tree(alice)->find(QStringLiteral("Empty/a.txt")));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("localPath"); // null: the test's folder
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("accountName"); // null: alice's account
        QTest::addColumn<QString>("error");
        // Tells a refusal made before any request (false) from one that follows the attempt to
        // create the folder (true).
        QTest::addColumn<bool>("mkcolSent");

        SyncOptions invalid;
        // The expected text is taken from the regular expression itself, so the row does not
        // depend on the wording of the Qt or PCRE in use.
        invalid.setFilePattern(QStringLiteral("(*"));
        // The tilde is not expanded, so this counts as a relative path.
        QTest::newRow("relative local path") << "~/Documents" << "New" << "" << QString()
                                             << "Local path must be a an absolute path" << false;
        // The message shows the path with a slash put in front: "../x" is reported as "/../x".
        QTest::newRow("parent in remote path") << QString() << "../x" << "" << QString()
                                               << "Remote path /../x is not a valid folder name" << false;
        QTest::newRow("control character") << QString() << "a\tb" << "" << QString()
                                           << "Remote path /a\tb is not a valid folder name" << false;
        QTest::newRow("invalid pattern") << QString() << "New" << "(*" << QString() << invalid.fileRegex().errorString()
                                         << false;
        QTest::newRow("unknown account") << QString() << "New" << "" << "nobody@example.org"
                                         << "No account named nobody@example.org" << false;
        QTest::newRow("existing folder") << QString() << "Taken" << "" << QString() << "Destination /Taken already exists"
                                         << true;
        // This is only a part of the message, which refusals() accepts for rows where MKCOL was
        // sent.
        QTest::newRow("missing parent") << QString() << "Missing/New" << "" << QString()
                                        << "Parent folder missing" << true;
    }

    void refusals()
    {
        QFETCH(QString, localPath);
        QFETCH(QString, remotePath);
        QFETCH(QString, pattern);
        QFETCH(QString, accountName);
        QFETCH(QString, error);
        QFETCH(bool, mkcolSent);
        UploadSetup setup;
        // Created for every row, though only the "existing folder" row runs into it.
        setup.server.tree(alice)->makePath(QStringLiteral("Taken"));

        setup.request(QStringLiteral("9"), remotePath, pattern, localPath, accountName);
        const QString answer = setup.answer(QStringLiteral("9")).value(QStringLiteral("error")).toString();
        // Local refusals must match word for word; once the server was asked, the expected text
        // need only be contained. An empty answer from a timeout fails either way.
        QVERIFY2(answer == error || (mkcolSent && answer.contains(error)), qPrintable(answer));
        QCOMPARE(setup.mkcols(), mkcolSent ? 1 : 0);
        QTRY_COMPARE(journalFiles(), QStringList());
    }

    // While one upload runs, another is answered at once; each request gets one answer.
    void oneRunAtATime()
    {
        UploadSetup setup;
        setup.writeLocal(QStringLiteral("a.txt"));
        ServerFault slow;
        slow.method = "PUT";
        slow.path = davFolder + QStringLiteral("First/a.txt");
        // The delayed reply to the only PUT keeps the first run busy for 300 ms, the time in which
        // the second request must be handled.
        slow.delivery.delayMs = 300;
        setup.server.addFault(slow);

        setup.request(QStringLiteral("1"), QStringLiteral("First"), QStringLiteral(".*"));
        // Once the PUT has arrived the first run is certainly under way; sending the second
        // request earlier would leave open which one starts first.
        QTRY_VERIFY(!setup.server.requests("PUT").isEmpty());
        setup.request(QStringLiteral("2"), QStringLiteral("Second"), QStringLiteral(".*"));
        QCOMPARE(setup.answer(QStringLiteral("2")).value(QStringLiteral("error")).toString(),
                 QStringLiteral("Another sync is running. Please try again later."));
        QVERIFY(!setup.server.tree(alice)->find(QStringLiteral("Second")));
        // The refused request must not disturb the running one, whose answer is told apart by its
        // id.
        QCOMPARE(setup.syncedFiles(setup.answer(QStringLiteral("1"))), QStringList{QStringLiteral("a.txt")});
    }

    // A run that ends unsuccessfully without an error of its own still answers, once.
    void failedRunAnswersOnce()
    {
        UploadSetup setup;
        setup.writeLocal(QStringLiteral("a.txt"));
        setup.writeLocal(QStringLiteral("b.txt"));
        ServerFault refused;
        refused.method = "PUT";
        // Only "a.txt" is refused. Nothing blocks "b.txt", but one failed file is enough for the
        // whole run to be answered with an error.
        refused.path = davFolder + QStringLiteral("New/a.txt");
        refused.status = 403;
        setup.server.addFault(refused);

        setup.request(QStringLiteral("1"), QStringLiteral("New"), QStringLiteral(".*"));
        const QJsonObject answer = setup.answer(QStringLiteral("1"));
        QCOMPARE(answer.value(QStringLiteral("error")).toString(), QStringLiteral("The upload did not finish."));
        // The journal has to disappear after a failed run as well.
        QTRY_COMPARE(journalFiles(), QStringList());
    }
};

QTEST_MAIN(TestSocketUploadJob)
#include "testsocketuploadjob.moc"
