// SPDX-License-Identifier: GPL-2.0-or-later
// The demo end to end: scripts/demo starts the test server and the program headless; the test
// changes files on both sides and waits until both trees agree, then stops and restarts it.
#include "testutils.h"

#include <QAuthenticator>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QXmlStreamReader>

#include <csignal>

namespace {

using Tree = QMap<QString, QByteArray>; // relative path -> content; folders end with "/"

// Upper limit for one wait until both trees agree. Each wait covers changes made on both sides, so
// it has to suffice for an upload and a download together.
constexpr int syncTimeoutMs = 60000;

QString demoFolder()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Vantora-demo");
}

// Reads a folder into the same form as Dav::tree, so that the two can be compared directly. Hidden
// entries are included, so a leftover temporary file makes the trees differ.
Tree localTree(const QString &root)
{
    Tree tree;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The path is relative to the root, so the names skipped below are skipped only at the top
        // level: "sub/.sync_x" would still count.
        const QString relative = QDir(root).relativeFilePath(path);
        // The program's own files: journal and the watcher's self-test file.
        if (relative.startsWith(QLatin1String(".sync_")) || relative == QLatin1String(".corvanesync.log"))
            continue;
        // The slash keeps an empty folder "docs/" apart from an empty file "docs".
        if (it.fileInfo().isDir())
            tree.insert(relative + QLatin1Char('/'), QByteArray());
        else
            tree.insert(relative, SKV::Test::readFile(path));
    }
    return tree;
}

// Everything below the test's home and XDG folders but the demo folder and the keyring.
QMap<QString, qint64> outsideFiles()
{
    QMap<QString, qint64> files;
    const QStringList roots = {qEnvironmentVariable("HOME"), qEnvironmentVariable("XDG_CONFIG_HOME"),
                               qEnvironmentVariable("XDG_DATA_HOME"), qEnvironmentVariable("XDG_CACHE_HOME")};
    for (const QString &root : roots) {
        QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.startsWith(demoFolder()) || path.contains(QLatin1String("/keyrings")))
                continue;
            // Folders get -1, so they differ from empty files and their own size on disk plays no
            // part.
            files.insert(path, it.fileInfo().isDir() ? -1 : it.fileInfo().size());
        }
    }
    return files;
}

// Plays the server's side of the test: a small blocking client that changes files, lists the whole
// tree and asks the server's JSON services. Set root, user and password before the first request,
// since send reads them each time.
class Dav
{
public:
    QUrl root; // the user's files, with a trailing "/"
    QString user, password;

    // Sends one request and waits up to ten seconds for its end. After a timeout the reply is
    // returned as it is, and status then gives 0, so a check for a certain code fails.
    QNetworkReply *send(const QByteArray &verb, const QString &path, const QByteArray &body = QByteArray(),
                        const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        // A relative path is added to root, an absolute one replaces the path of root. "kept.txt"
        // becomes ".../files/demo/kept.txt", while "/ocs/v2.php/..." starts at the top of the
        // server. Without the trailing slash of root, "demo" itself would be replaced. An empty
        // path means root.
        QNetworkRequest request(root.resolved(QUrl(path)));
        // The login goes out with the first request, so no round trip for a 401 is needed.
        request.setRawHeader("Authorization", "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
        for (const auto &header : headers)
            request.setRawHeader(header.first, header.second);
        QNetworkReply *reply = _manager.sendCustomRequest(request, verb, body);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // The wait runs an event loop, so other pending events, such as output of the demo, are
        // handled meanwhile.
        if (!reply->isFinished())
            finished.wait(10000);
        // The reply is deleted once an event loop runs again, so callers must read what they need
        // before the next send or wait.
        reply->deleteLater();
        return reply;
    }

    // Without an HTTP answer the attribute is missing and the result is 0.
    int status(QNetworkReply *reply) { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

    // The JSON answer of an absolute path on the server; OCS answers are unwrapped to "data".
    QJsonValue json(const QByteArray &verb, const QString &path, const QByteArray &body = QByteArray())
    {
        const QJsonObject answer = QJsonDocument::fromJson(send(verb, path, body, {{"OCS-APIREQUEST", "true"},
                                                                {"Content-Type", "application/x-www-form-urlencoded"}})->readAll()).object();
        // {"ocs": {"data": [...]}} gives the array, an answer without "ocs" is returned whole. A
        // body that is not JSON gives an empty object, in which later lookups find nothing.
        return answer.contains(QStringLiteral("ocs")) ? answer.value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")) : answer;
    }

    // path -> content (folders end with "/", content empty), and each entry's ETag.
    Tree tree(QMap<QString, QByteArray> *etags = nullptr)
    {
        Tree result;
        // The queue starts with the empty path, which send resolves to root.
        QStringList folders = {QString()};
        while (!folders.isEmpty()) {
            const QString folder = folders.takeFirst();
            // Depth 1 asks for the folder and its direct entries, so deeper levels need requests
            // of their own.
            QNetworkReply *reply = send("PROPFIND", folder, QByteArray(), {{"Depth", "1"}});
            // The whole body is copied here, because the GET requests inside the loop run the
            // event loop, which may delete this reply.
            QXmlStreamReader xml(reply->readAll());
            QString href, etag;
            bool collection = false;
            while (!xml.atEnd()) {
                xml.readNext();
                // name() leaves out the namespace prefix, so the server is free to choose one.
                if (xml.isStartElement() && xml.name() == QLatin1String("response")) {
                    // Reset for each entry, else one without an ETag or collection mark would take
                    // over the values of the entry before it.
                    href.clear();
                    etag.clear();
                    collection = false;
                } else if (xml.isStartElement() && xml.name() == QLatin1String("href")) {
                    // Decoded, because root.path() below is decoded too and the lengths of both
                    // must match.
                    href = QUrl::fromPercentEncoding(xml.readElementText().toUtf8());
                } else if (xml.isStartElement() && xml.name() == QLatin1String("getetag")) {
                    etag = xml.readElementText();
                } else if (xml.isStartElement() && xml.name() == QLatin1String("collection")) {
                    collection = true;
                } else if (xml.isEndElement() && xml.name() == QLatin1String("response")) {
                    // An entry is complete only at its closing tag, as the collection mark may
                    // come after the href. Cutting off the root turns
                    // "/remote.php/dav/files/demo/kept.txt" into "kept.txt", which needs an href
                    // that is a path and not a full URL.
                    QString relative = href.mid(root.path().size());
                    if (relative.endsWith(QLatin1Char('/')))
                        relative.chop(1);
                    if (relative.isEmpty() || relative == folder)
                        continue;
                    if (collection) {
                        result.insert(relative + QLatin1Char('/'), QByteArray());
                        folders.append(relative + QLatin1Char('/'));
                    } else {
                        result.insert(relative, send("GET", relative)->readAll());
                    }
                    // The keys here have no trailing slash, not even for folders, unlike those of
                    // the tree.
                    if (etags)
                        etags->insert(relative, etag.toUtf8());
                }
            }
        }
        return result;
    }

private:
    // One manager for each Dav, so the browserLogin object in the test shares no cookies or
    // connections with dav.
    QNetworkAccessManager _manager;
};

} // namespace

// Runs scripts/demo as a child process and acts as the user on both sides: local files are changed
// on disk, server files through Dav. startDemo collects the printed text in _output, printed picks
// the folder, address and password out of it, and stopDemo ends the run as Ctrl-C would. Each
// start clears the text, so after a restart the values are those of the new run.
class TestDemo : public QObject
{
    Q_OBJECT

    QString _output;

    // Starts the script without waiting for it, so the caller has to wait for the banner. A given
    // output string must outlive the process's output, because the slot writes to it through the
    // pointer.
    QProcess *startDemo(const QStringList &arguments = {}, QString *output = nullptr)
    {
        auto *demo = new QProcess(this);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VANTORA_BUILD_DIR"), QStringLiteral(VANTORA_BINARY_DIR));
        // As on a desktop without a session bus: the demo brings its own, and its keyring.
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        demo->setProcessEnvironment(environment);
        // Errors land in the same text as the banner, so a failed check can show them.
        demo->setProcessChannelMode(QProcess::MergedChannels);
        if (!output)
            output = &_output;
        // Text of an earlier run would otherwise satisfy the wait for the banner at once.
        output->clear();
        connect(demo, &QProcess::readyRead, this, [output, demo] { *output += QString::fromUtf8(demo->readAll()); });
        demo->start(QStringLiteral(VANTORA_TEST_SOURCE_DIR "/../scripts/demo"), arguments);
        return demo;
    }

    // The script itself: behind its own session bus it runs as a child of dbus-run-session,
    // which Ctrl-C in a terminal reaches along with the script.
    static pid_t scriptPid(qint64 pid)
    {
        // Gives the short process name, or an empty one when the process is gone.
        const auto comm = [](const QByteArray &id) {
            QFile file(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(id)));
            return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
        };
        // The kernel cuts this name to 15 characters, so the full "dbus-run-session" with its 16
        // would never match; a shorter beginning does.
        if (!comm(QByteArray::number(pid)).startsWith("dbus-run-sess"))
            return pid_t(pid);
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
        // The list of children is not there on every kernel. The signal then goes to the process
        // that was started.
        if (!children.open(QIODevice::ReadOnly))
            return pid_t(pid);
        // The bus daemon is a child of dbus-run-session as well, so it is passed over and the
        // first other child is taken.
        for (const QByteArray &child : children.readAll().trimmed().split(' ')) {
            if (!child.isEmpty() && comm(child) != "dbus-daemon")
                return pid_t(child.toLongLong());
        }
        return pid_t(pid);
    }

    // Succeeds only if the script ends within 30 seconds, by itself and with exit code 0. Being
    // killed by the signal counts as a failure.
    static bool stopDemo(QProcess *demo)
    {
        ::kill(scriptPid(demo->processId()), SIGINT);
        // Creating the spy after the signal is sent is early enough, since QProcess reports the
        // end only when events are handled.
        QSignalSpy finished(demo, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
        if (demo->state() != QProcess::NotRunning && finished.isEmpty() && !finished.wait(30000))
            return false;
        return demo->exitStatus() == QProcess::NormalExit && demo->exitCode() == 0;
    }

    QString printed(const QString &label) const
    {
        // Takes the first match and reads up to the next white space: "password:  abc" gives
        // "abc". A label not printed gives an empty string. The label is put into the expression
        // as it is, so it must be free of special characters.
        const auto match = QRegularExpression(QStringLiteral("%1:\\s+(\\S+)").arg(label)).match(_output);
        return match.captured(1);
    }

private Q_SLOTS:
    // QSignalSpy can record the exit status argument of finished only if its type is registered.
    void initTestCase() { qRegisterMetaType<QProcess::ExitStatus>(); }

    void syncsBothWaysAndRestartsQuietly()
    {
        // Taken before the first start and compared at the very end, when no demo runs any more.
        const QMap<QString, qint64> outsideBefore = outsideFiles();
        QProcess *demo = startDemo();
        QTRY_VERIFY2_WITH_TIMEOUT(_output.contains(QLatin1String("Press Ctrl-C to stop")), qPrintable(_output), 30000);

        const QString local = printed(QStringLiteral("local folder"));
        QCOMPARE(local, demoFolder() + QStringLiteral("/Sync"));

        // A second demo of the same folder says who runs it and ends, before any banner.
        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VANTORA_BUILD_DIR"), QStringLiteral(VANTORA_BINARY_DIR));
        second.setProcessEnvironment(environment);
        // Not started with startDemo, which would clear _output while the first demo's values are
        // still to be read from it, and would merge the two channels that are checked separately
        // here.
        second.start(QStringLiteral(VANTORA_TEST_SOURCE_DIR "/../scripts/demo"), QStringList());
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitCode(), 1);
        QVERIFY(second.readAllStandardOutput().isEmpty());
        const QByteArray refusal = second.readAllStandardError();
        QVERIFY2(refusal.contains("Vantora is already running for this user (pid "), refusal.constData());
        Dav dav;
        // The trailing slash is needed for Dav to resolve file names below this folder.
        dav.root = QUrl(printed(QStringLiteral("server")) + QStringLiteral("/remote.php/dav/files/demo/"));
        dav.user = QStringLiteral("demo");
        dav.password = printed(QStringLiteral("password"));
        QVERIFY(dav.password.size() >= 16);
        // Neither the group nor others may read the demo folder.
        QCOMPARE(QFileInfo(demoFolder()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

        // Each side is compared with the expected tree and not just with the other, so two trees
        // that are wrong in the same way do not pass. The server is asked only once the local side
        // fits. dav is captured by reference, so a root changed later is used too.
        const auto agree = [&](const Tree &expected) { return localTree(local) == expected && dav.tree() == expected; };

        // The session bus's complaints stay in the demo's log.
        QVERIFY2(!_output.contains(QLatin1String("dbus-daemon")), qPrintable(_output));

        QVERIFY(SKV::Test::writeFile(local + QStringLiteral("/from-desktop.txt"), "desktop"));
        // 201 means that the file is new on the server; overwriting it further down gives 204.
        QCOMPARE(dav.status(dav.send("PUT", QStringLiteral("from-server.txt"), "server")), 201);
        Tree expected{{"from-desktop.txt", "desktop"}, {"from-server.txt", "server"}};
        QTRY_VERIFY2_WITH_TIMEOUT(agree(expected), qPrintable(_output), syncTimeoutMs);

        QVERIFY(SKV::Test::writeFile(local + QStringLiteral("/from-desktop.txt"), "desktop, changed"));
        QCOMPARE(dav.status(dav.send("PUT", QStringLiteral("from-server.txt"), "server, changed")), 204);
        expected = {{"from-desktop.txt", "desktop, changed"}, {"from-server.txt", "server, changed"}};
        QTRY_VERIFY_WITH_TIMEOUT(agree(expected), syncTimeoutMs);

        QVERIFY(QDir(local).rename(QStringLiteral("from-desktop.txt"), QStringLiteral("renamed-on-desktop.txt")));
        // The Destination header of MOVE takes a full, encoded URL, unlike the paths given to
        // send.
        const QByteArray destination = dav.root.resolved(QUrl(QStringLiteral("renamed-on-server.txt"))).toEncoded();
        QCOMPARE(dav.status(dav.send("MOVE", QStringLiteral("from-server.txt"), QByteArray(), {{"Destination", destination}})), 201);
        expected = {{"renamed-on-desktop.txt", "desktop, changed"}, {"renamed-on-server.txt", "server, changed"}};
        QTRY_VERIFY_WITH_TIMEOUT(agree(expected), syncTimeoutMs);

        QVERIFY(QFile::remove(local + QStringLiteral("/renamed-on-desktop.txt")));
        QCOMPARE(dav.status(dav.send("DELETE", QStringLiteral("renamed-on-server.txt"))), 204);
        // Added along with the two deletions, so the expected tree is not empty. The search and
        // the checks after the restart build on this file.
        QVERIFY(SKV::Test::writeFile(local + QStringLiteral("/kept.txt"), "kept"));
        expected = {{"kept.txt", "kept"}};
        QTRY_VERIFY_WITH_TIMEOUT(agree(expected), syncTimeoutMs);

        // A small real server: what the program's windows ask for has answers.
        QStringList subjects;
        for (const QJsonValue &activity : dav.json("GET", QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity?format=json")).toArray())
            subjects.append(activity.toObject().value(QStringLiteral("subject")).toString());
        // Looks for single entries, so their order and further activities do not matter. The last
        // one is about a file written locally, which reached the server through the program.
        for (const char *subject : {"You created from-server.txt", "You renamed from-server.txt to renamed-on-server.txt",
                                    "You deleted renamed-on-server.txt", "You created kept.txt"})
            QVERIFY2(subjects.contains(QLatin1String(subject)), qPrintable(subjects.join(QLatin1Char('\n'))));
        // The term is in capitals and the file name is not, so the search has to ignore case. The
        // renamed and deleted files must not turn up.
        const QJsonArray found = dav.json("GET", QStringLiteral("/ocs/v2.php/search/providers/files/search?term=KEPT&format=json"))
                                     .toObject().value(QStringLiteral("entries")).toArray();
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.at(0).toObject().value(QStringLiteral("title")).toString(), QStringLiteral("kept.txt"));
        const QJsonArray sharees = dav.json("GET", QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/sharees?search=ali&format=json"))
                                       .toObject().value(QStringLiteral("users")).toArray();
        QCOMPARE(sharees.size(), 1);
        QCOMPARE(sharees.at(0).toObject().value(QStringLiteral("label")).toString(), QStringLiteral("Alice Arden"));
        // The tray's apps menu lists the server's apps, and each opens a page the server answers.
        const QJsonArray apps = dav.json("GET", QStringLiteral("/ocs/v2.php/core/navigation/apps?absolute=true&format=json")).toArray();
        QVERIFY(!apps.isEmpty());
        for (const QJsonValue &app : apps) {
            for (const char *key : {"href", "icon"}) {
                QNetworkReply *reply = dav.send("GET", app.toObject().value(QLatin1String(key)).toString());
                QVERIFY2(dav.status(reply) == 200, qPrintable(app.toObject().value(QLatin1String(key)).toString()));
            }
        }
        QVERIFY(dav.json("GET", QStringLiteral("/ocs/v2.php/cloud/capabilities?format=json")).toObject().value(QStringLiteral("capabilities"))
                    .toObject().contains(QStringLiteral("end-to-end-encryption")));
        // The browser login lets the demo user in at once; the app password outlives a restart.
        const QJsonObject flow = dav.json("POST", QStringLiteral("/index.php/login/v2")).toObject();
        QCOMPARE(dav.status(dav.send("GET", flow.value(QStringLiteral("login")).toString())), 200);
        const QString appPassword = dav.json("POST", QStringLiteral("/index.php/login/v2/poll"),
                                             "token=" + flow.value(QStringLiteral("poll")).toObject().value(QStringLiteral("token")).toString().toUtf8())
                                        .toObject().value(QStringLiteral("appPassword")).toString();
        QVERIFY(!appPassword.isEmpty());

        // The first demo must be gone before the next start, or that start would be refused like
        // the second one above.
        QVERIFY(stopDemo(demo));

        // A restart finds both sides as they were: nothing is sent or removed.
        const QDateTime keptTime = QFileInfo(local + QStringLiteral("/kept.txt")).lastModified();
        demo = startDemo();
        QTRY_VERIFY2_WITH_TIMEOUT(_output.contains(QLatin1String("Press Ctrl-C to stop")), qPrintable(_output), 30000);
        QCOMPARE(printed(QStringLiteral("password")), dav.password);
        // The address is read from the new output, so it may differ from that of the first run.
        dav.root = QUrl(printed(QStringLiteral("server")) + QStringLiteral("/remote.php/dav/files/demo/"));
        Dav browserLogin;
        browserLogin.root = dav.root;
        browserLogin.user = dav.user;
        browserLogin.password = appPassword;
        // Depth 0 asks for the root folder alone. 207 is the normal answer to PROPFIND and shows
        // that the app password was accepted.
        QCOMPARE(browserLogin.status(browserLogin.send("PROPFIND", QString(), QByteArray(), {{"Depth", "0"}})), 207);
        QMap<QString, QByteArray> etags;
        QCOMPARE(dav.tree(&etags), expected);
        // Kept to compare after the next sync: uploading the file again would change its ETag.
        const QByteArray keptEtag = etags.value(QStringLiteral("kept.txt"));
        // A file from the server shows that a sync has run since the restart.
        QCOMPARE(dav.status(dav.send("PUT", QStringLiteral("after-restart.txt"), "later")), 201);
        expected.insert(QStringLiteral("after-restart.txt"), "later");
        QTRY_VERIFY_WITH_TIMEOUT(agree(expected), syncTimeoutMs);
        // tree only adds to the map, so old entries have to go first.
        etags.clear();
        dav.tree(&etags);
        QCOMPARE(etags.value(QStringLiteral("kept.txt")), keptEtag);
        QCOMPARE(QFileInfo(local + QStringLiteral("/kept.txt")).lastModified(), keptTime);
        QVERIFY(stopDemo(demo));

        QCOMPARE(outsideFiles(), outsideBefore);
    }

    // A second device of the demo user: refused without a running demo, else it syncs the same
    // files into a folder of its own.
    void secondDeviceSyncsTheSameFiles()
    {
        // Kept apart from _output, so the text of both running demos can be checked separately.
        QString secondOutput;
        // The test before has stopped its demo, so none is running here and the start must be
        // refused.
        QProcess *second = startDemo({QStringLiteral("--second-device")}, &secondOutput);
        QVERIFY(second->waitForFinished(30000));
        QCOMPARE(second->exitCode(), 1);
        QVERIFY2(secondOutput.contains(QLatin1String("the demo is not running")), qPrintable(secondOutput));

        QProcess *demo = startDemo();
        QTRY_VERIFY2_WITH_TIMEOUT(_output.contains(QLatin1String("Press Ctrl-C to stop")), qPrintable(_output), 30000);
        // Clears secondOutput as well, so the refusal from above is gone before the wait for the
        // banner.
        second = startDemo({QStringLiteral("--second-device")}, &secondOutput);
        QTRY_VERIFY2_WITH_TIMEOUT(secondOutput.contains(QLatin1String("Press Ctrl-C to stop")), qPrintable(secondOutput), 30000);
        const QString local = demoFolder() + QStringLiteral("/Sync");
        const QString otherLocal = demoFolder() + QStringLiteral("/device2/Sync");
        // printed reads only _output, so the second device's text needs its own search.
        QCOMPARE(QRegularExpression(QStringLiteral("local folder:\\s+(\\S+)")).match(secondOutput).captured(1), otherLocal);

        QVERIFY(SKV::Test::writeFile(local + QStringLiteral("/for-both.txt"), "both"));
        // The file has to go up from one folder and down into the other, all within one sync
        // timeout.
        QTRY_COMPARE_WITH_TIMEOUT(SKV::Test::readFile(otherLocal + QStringLiteral("/for-both.txt")), QByteArray("both"), syncTimeoutMs);
        // The second device needs the running demo, so it is stopped first.
        QVERIFY(stopDemo(second));
        QVERIFY(stopDemo(demo));
    }
};

QTEST_GUILESS_MAIN(TestDemo)
#include "testdemo.moc"
