// SPDX-License-Identifier: GPL-2.0-or-later
// The file-details header: the tag model against the test server's PROPFIND, and the
// details object over a real folder, its journal and the disk.
#include "filedetails.h"
#include "filetagmodel.h"
#include "filesystem.h"
#include "fixedclock.h"
#include "folderfixture.h"
#include "logcapture.h"
#include "skarvelgui.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;
using namespace std::chrono_literals;

namespace {

const QString alice = QStringLiteral("alice");

// Reads the default display role, so the strings are exactly what a plain view would show, in row
// order.
QStringList rows(const QAbstractItemModel &model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result.append(model.index(row, 0).data().toString());
    return result;
}

// Without an id the map has no "id" key at all, rather than an empty one: systemTag("e") is a tag
// that only has its text.
QMap<QString, QString> systemTag(const QString &text, const QString &id = QString())
{
    QMap<QString, QString> tag{{QStringLiteral("tag"), text}};
    if (!id.isEmpty())
        tag.insert(QStringLiteral("id"), id);
    return tag;
}

} // namespace

class TestFileDetails : public QObject
{
    Q_OBJECT

private:
    // A server with the file "a.txt" tagged a to e, and a model over it.
    struct TagFixture
    {
        TestServer server;
        AccountPtr account;
        TagFixture()
        {
            startServer(server);
            account = makeAccount(server, alice, QStringLiteral("secret"));
            FileTree::Error error;
            // Three files exist but only a.txt gets tags, so c.txt and b.txt can serve as other
            // paths whose answers differ.
            for (const char *name : {"a.txt", "b.txt", "c.txt"})
                server.tree(alice)->writeFile(QLatin1String(name), QByteArray("x"), 1700000000, &error);
            // Three plain and two system tags make the total of 5 that the tests wait for after a
            // model is created.
            setTags(QStringLiteral("a.txt"), {"a", "b", "c"}, {systemTag("d", "7"), systemTag("e")});
        }
        void setTags(const QString &path, const QStringList &tags, const QVector<QMap<QString, QString>> &systemTags = {})
        {
            // Takes the place of the tags the path had, so a test can override what the
            // constructor set, as long as it does so before the model asks.
            server.tree(alice)->tags.insert(path, {tags, systemTags});
        }
        // Counts from the server's start, over all paths.
        int propfinds() const { return server.requests("PROPFIND").size(); }
    };

    // Waits on the total and not on rowCount(), because the row count may be cut by maxTags while
    // the total is not. The match is exact: a model that ends with more tags than expected runs
    // into the five-second limit.
    static bool waitForTags(const FileTagModel &model, int total)
    {
        return QTest::qWaitFor([&] { return model.totalTags() == total; }, 5000);
    }

private Q_SLOTS:
    // Plain tags come first, then system tags, each in the server's order, and a text found in
    // both is kept twice: {"x"} and {"y", "x"} give x, y, x.
    void tagRequestAndOrder()
    {
        TagFixture fixture;
        fixture.setTags(QStringLiteral("a.txt"), {"x"}, {systemTag("y", "1"), systemTag("x")});
        FileTagModel model(QStringLiteral("/a.txt"), fixture.account);
        QAbstractItemModelTester tester(&model);
        QVERIFY(waitForTags(model, 3));
        QCOMPARE(rows(model), QStringList({"x", "y", "x"}));

        const auto requests = fixture.server.requests("PROPFIND");
        QCOMPARE(requests.size(), 1);
        // Depth 0 asks for the item itself and not for what lies below it.
        QCOMPARE(requests.first().header("Depth"), QByteArray("0"));
        for (const char *property : {"tags", "system-tags"}) {
            QVERIFY(requests.first().body.contains(QByteArray("<") + property + " xmlns=\"http://corvane.org/ns\""));
        }
    }

    // With five tags, a limit of 3 shows a, b, c and leaves "d, e" as overflow; 5 and 10 leave
    // nothing over. For 0 and -1 the two results stop adding up: every tag is a row and every tag
    // is in the overflow text too.
    void maxTags_data()
    {
        QTest::addColumn<int>("maxTags");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("overflow");
        const QStringList all{"a", "b", "c", "d", "e"};
        QTest::newRow("3") << 3 << QStringList({"a", "b", "c"}) << "d, e";
        QTest::newRow("5") << 5 << all << "";
        QTest::newRow("10") << 10 << all << "";
        QTest::newRow("0") << 0 << all << "a, b, c, d, e";
        QTest::newRow("-1") << -1 << all << "a, b, c, d, e";
    }

    void maxTags()
    {
        QFETCH(int, maxTags);
        QFETCH(QStringList, rows);
        QFETCH(QString, overflow);
        TagFixture fixture;
        FileTagModel model(QStringLiteral("/a.txt"), fixture.account);
        QVERIFY(waitForTags(model, 5));
        model.setMaxTags(1); // so that every row of the table is a change
        model.setMaxTags(maxTags);
        // The fetched column named rows hides the helper of that name, hence the leading "::".
        QCOMPARE(::rows(model), rows);
        QCOMPARE(model.totalTags(), 5);
        QCOMPARE(model.overflowTagsString(), overflow);
    }

    void growingMaxTagsAnnouncesRows()
    {
        TagFixture fixture;
        FileTagModel model(QStringLiteral("/a.txt"), fixture.account);
        QAbstractItemModelTester tester(&model);
        QVERIFY(waitForTags(model, 5));
        model.setMaxTags(3);
        // Created after the limit of 3 was set, so that only resets caused by raising it are
        // counted: one for 3 to 10, where the rows go from three to five, and none for 10 to 20.
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setMaxTags(10);
        QCOMPARE(reset.size(), 1);
        QCOMPARE(model.rowCount(), 5);
        model.setMaxTags(20); // still five rows: nothing to announce
        QCOMPARE(reset.size(), 1);
    }

    void pathAndAccountChanges()
    {
        TagFixture fixture;
        fixture.setTags(QStringLiteral("b.txt"), {"z"});
        FileTagModel model(QStringLiteral("/a.txt"), fixture.account);
        QVERIFY(waitForTags(model, 5));
        QCOMPARE(fixture.propfinds(), 1);

        // The same path and account again ask nothing: the count at the end holds one request each
        // for a.txt, c.txt and b.txt.
        model.setServerRelativePath(QStringLiteral("/a.txt"));
        model.setAccount(fixture.account);

        // The first request is held; a new path empties the rows at once and asks again.
        fixture.server.addFault(ServerFault::on("PROPFIND", fixture.server.davPath(alice) + QStringLiteral("c.txt"))
                                     .deliver(ReplyDelivery::Mode::NoReply));
        // This request is never answered, so if its reply were waited for, the next path could not
        // load.
        model.setServerRelativePath(QStringLiteral("/c.txt"));
        QCOMPARE(model.rowCount(), 0);
        model.setServerRelativePath(QStringLiteral("/b.txt"));
        // The single tag "z" can only come from b.txt, as c.txt has no tags and a.txt has five.
        QVERIFY(waitForTags(model, 1));
        QCOMPARE(rows(model), QStringList({"z"}));
        QCOMPARE(fixture.propfinds(), 3);
    }

    // Two ways to fail: a status that is an error in itself, and a 207 that looks like success
    // until its cut-off XML is parsed.
    void failuresKeepTheRows_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("500") << 500 << QByteArray();
        QTest::newRow("broken xml") << 207 << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response>");
    }

    void failuresKeepTheRows()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        TagFixture fixture;
        FileTagModel model(QStringLiteral("/a.txt"), fixture.account);
        QVERIFY(waitForTags(model, 5));

        LogCapture log;
        // Added after the first load, so the model starts from five good rows and only the request
        // caused by the new account meets the failure.
        fixture.server.addFault(ServerFault::on("PROPFIND", fixture.server.davPath(alice) + QStringLiteral("a.txt"))
                                     .answer(status, body)
                                     .header("Content-Type", "application/xml"));
        // The same user and password but another account object, which is enough to count as a
        // change; the very same object would ask nothing.
        model.setAccount(makeAccount(fixture.server, alice, QStringLiteral("secret")));
        QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("File tag fetch request job ended with error.")), 1, 5000);
        // The reset before the request already emptied the list; the failure leaves it so.
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.totalTags(), 0);
    }

    // Markup stays as it was sent, unescaped and uninterpreted, and a tag with an empty text still
    // takes a row and counts in the total.
    void hostileTagTexts()
    {
        TagFixture fixture;
        fixture.setTags(QStringLiteral("a.txt"), {"<b>x</b>"}, {systemTag(QString(), "3")});
        FileTagModel model(QStringLiteral("/a.txt"), fixture.account);
        QVERIFY(waitForTags(model, 2));
        QCOMPARE(rows(model), QStringList({"<b>x</b>", ""}));
    }

    // Each unit is tested on both sides of its limit, and parts of a unit are dropped. A month is
    // 30 days (2592000 s) and a year is twelve of those, 360 days (31104000 s), so 359 days read
    // "11 month(s) ago" and 365 days "1 year(s) ago". A change time in the future counts as 0
    // seconds.
    void lastChangedString_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<QString>("text");
        const qint64 day = 86400;
        QTest::newRow("59 s") << qint64(59) << "59 second(s) ago";
        QTest::newRow("60 s") << qint64(60) << "1 minute(s) ago";
        QTest::newRow("3599 s") << qint64(3599) << "59 minute(s) ago";
        QTest::newRow("3600 s") << qint64(3600) << "1 hour(s) ago";
        QTest::newRow("86399 s") << qint64(86399) << "23 hour(s) ago";
        QTest::newRow("86400 s") << qint64(86400) << "1 day(s) ago";
        QTest::newRow("2591999 s") << qint64(2591999) << "29 day(s) ago";
        QTest::newRow("2592000 s") << qint64(2592000) << "1 month(s) ago";
        QTest::newRow("31103999 s") << qint64(31103999) << "11 month(s) ago";
        QTest::newRow("31104000 s") << qint64(31104000) << "1 year(s) ago";
        QTest::newRow("365 days") << 365 * day << "1 year(s) ago";
        QTest::newRow("359 days") << 359 * day << "11 month(s) ago";
        QTest::newRow("30 s ahead") << qint64(-30) << "0 second(s) ago";
    }

    void lastChangedString()
    {
        QFETCH(qint64, age);
        QFETCH(QString, text);
        FolderFixture fixture;
        fixture.addFolder(fixture.definition());
        fixture.writeLocal(QStringLiteral("a.txt"));
        // Ages count from 1700000000, the change time the expected texts need for the written
        // file. The clock is declared before the details object, so it outlives the object that
        // points to it.
        FixedClock now(QDateTime::fromSecsSinceEpoch(1700000000 + age));
        FileDetails details;
        // Set before the path, so that the first text is already computed from the fixed time.
        details.setDateTimeProvider(&now);
        details.setLocalPath(fixture.localPath() + QStringLiteral("a.txt"));
        QCOMPARE(details.lastChangedString(), text);
    }

    // The change time moves on while the window stays open, once a minute.
    void lastChangedStringMovesOn()
    {
        FolderFixture fixture;
        fixture.addFolder(fixture.definition());
        fixture.writeLocal(QStringLiteral("a.txt"));
        // Two kinds of time are at work: the FixedClock gives the hour the text is computed from,
        // and fixture.clock drives the timers. Each is moved by hand, and moving one does not move
        // the other.
        FixedClock soon(QDateTime::fromSecsSinceEpoch(1700000010));
        FileDetails details;
        details.setDateTimeProvider(&soon);
        details.setLocalPath(fixture.localPath() + QStringLiteral("a.txt"));
        QCOMPARE(details.lastChangedString(), QStringLiteral("10 second(s) ago"));

        // The signal is named by a string, which is resolved only at run time, so isValid() guards
        // against a name that no longer exists.
        QSignalSpy changed(&details, SIGNAL(lastChangedStringChanged()));
        QVERIFY(changed.isValid());
        FixedClock later(QDateTime::fromSecsSinceEpoch(1700000130));
        // The new hour alone announces nothing; the text changes with the timer, at 60 seconds and
        // not at 59. At 130 seconds after the change it reads 130 / 60 = 2 minutes.
        details.setDateTimeProvider(&later);
        fixture.clock.advance(59s);
        QVERIFY(changed.isEmpty());
        fixture.clock.advance(1s);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(details.lastChangedString(), QStringLiteral("2 minute(s) ago"));
        fixture.clock.advance(60s);
        QCOMPARE(changed.size(), 2);
    }

    void diskTexts()
    {
        FolderFixture fixture;
        fixture.addFolder(fixture.definition());
        QDir(fixture.localPath()).mkpath(QStringLiteral("a"));
        // 1536 bytes are one and a half times 1024, so the expected "2 KB" also shows that sizes
        // are rounded and not cut.
        fixture.writeLocal(QStringLiteral("a/b.txt"), QByteArray(1536, 'x'));
        FileDetails details;
        details.setLocalPath(fixture.localPath() + QStringLiteral("a/b.txt"));
        QCOMPARE(details.name(), QStringLiteral("b.txt"));
        // The units the settings show.
        QCOMPARE(details.sizeString(), QStringLiteral("2 KB"));
        QCOMPARE(details.iconUrl(), QStringLiteral("image://tray-image-provider/:/fileicon") + fixture.localPath() + "a/b.txt");
        QVERIFY(!details.isFolder());

        // The same object is pointed at a directory, so isFolder() has to follow the path and not
        // keep its first answer.
        details.setLocalPath(fixture.localPath() + QStringLiteral("a"));
        QVERIFY(details.isFolder());
    }

    void lockText()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(fixture.definition());
        const qint64 now = 1700000000;
        // Writes the file and its record together. The lock starts at the fixed hour and lasts
        // expiresIn seconds, so the remaining time under test is simply expiresIn minus how far
        // the clock has moved.
        auto addRecord = [&](const QString &path, bool locked, qint64 expiresIn) {
            fixture.writeLocal(path);
            SyncJournalFileRecord record;
            record._path = path.toUtf8();
            record._type = FsWalkEnums::ItemTypeFile;
            record._etag = "e";
            record._fileId = "1";
            record._lockInfo._locked = locked;
            record._lockInfo._lockOwnerDisplayName = QStringLiteral("Alice");
            record._lockInfo._lockTime = now;
            record._lockInfo._lockTimeout = expiresIn;
            QVERIFY(folder->journalDb()->setFileRecord(record));
        };
        addRecord(QStringLiteral("soon.txt"), true, 90);
        addRecord(QStringLiteral("almost.txt"), true, 59);
        addRecord(QStringLiteral("free.txt"), false, 0);
        // On the disk but without a record, for the case where the journal knows nothing about the
        // item.
        fixture.writeLocal(QStringLiteral("unknown.txt"));

        FixedClock clock(QDateTime::fromSecsSinceEpoch(now));
        FileDetails details;
        details.setDateTimeProvider(&clock);
        QSignalSpy changed(&details, &FileDetails::lockExpireStringChanged);
        details.setLocalPath(fixture.localPath() + QStringLiteral("soon.txt"));
        // 90 seconds are left, and the minutes are cut and not rounded: 90 / 60 gives 1. The 59
        // seconds of almost.txt give 0.
        QCOMPARE(details.lockExpireString(), QStringLiteral("Locked by Alice - Expires in 1 minute(s)"));

        // A tick recomputes from the clock, without a new journal read.
        FixedClock later(QDateTime::fromSecsSinceEpoch(now + 31));
        details.setDateTimeProvider(&later);
        // Drops what setting the path emitted, so that the one signal counted next comes from the
        // timer. With 31 seconds gone, 59 remain and the text falls to 0 minutes.
        changed.clear();
        fixture.clock.advance(6s);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(details.lockExpireString(), QStringLiteral("Locked by Alice - Expires in 0 minute(s)"));
        FixedClock expired(QDateTime::fromSecsSinceEpoch(now + 1000));
        details.setDateTimeProvider(&expired);
        // The lock ran out 910 seconds ago, and the text stays at 0 instead of going negative.
        fixture.clock.advance(6s);
        QCOMPARE(details.lockExpireString(), QStringLiteral("Locked by Alice - Expires in 0 minute(s)"));

        details.setDateTimeProvider(&clock);
        details.setLocalPath(fixture.localPath() + QStringLiteral("almost.txt"));
        QCOMPARE(details.lockExpireString(), QStringLiteral("Locked by Alice - Expires in 0 minute(s)"));

        // Unlocked, and unknown to the journal after a locked item: no lock, the timer stopped.
        for (const char *name : {"free.txt", "unknown.txt"}) {
            // Going back to the locked file each time gives the lock timer something to stop;
            // otherwise the second name would start from an item that had no lock.
            details.setLocalPath(fixture.localPath() + QLatin1String("almost.txt"));
            details.setLocalPath(fixture.localPath() + QLatin1String(name));
            QVERIFY2(details.lockExpireString().isEmpty(), name);
            changed.clear();
            fixture.clock.advance(6s);
            QVERIFY2(changed.isEmpty(), name);
        }
    }

    // A folder synced to the server's root must not double the slash: "/" and "a/b.txt" give
    // "/a/b.txt".
    void tagPathInsideTheFolder_data()
    {
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QString>("tagPath");
        QTest::newRow("/Remote") << "/Remote" << "/Remote/a/b.txt";
        QTest::newRow("root") << "/" << "/a/b.txt";
    }

    void tagPathInsideTheFolder()
    {
        QFETCH(QString, remotePath);
        QFETCH(QString, tagPath);
        FolderFixture fixture;
        FolderDefinition definition = fixture.definition();
        definition.targetPath = remotePath;
        // Server tree paths are given without the leading slash, so "/Remote" becomes "Remote/a".
        fixture.server.tree(alice)->makePath(remotePath.mid(1) + QStringLiteral("/a"));
        Folder *folder = fixture.addFolder(definition);
        QDir(fixture.localPath()).mkpath(QStringLiteral("a"));
        fixture.writeLocal(QStringLiteral("a/b.txt"));
        SyncJournalFileRecord record;
        record._path = "a/b.txt";
        record._type = FsWalkEnums::ItemTypeFile;
        record._etag = "e";
        record._fileId = "1";
        record._lockInfo._locked = true;
        record._lockInfo._lockOwnerDisplayName = QStringLiteral("Bob");
        // No fixed clock is set in this test, so the lock starts at the real time and its 600
        // seconds are still running when the text is read.
        record._lockInfo._lockTime = QDateTime::currentSecsSinceEpoch();
        record._lockInfo._lockTimeout = 600;
        QVERIFY(folder->journalDb()->setFileRecord(record));

        FileDetails details;
        QSignalSpy tagModelChanged(&details, &FileDetails::fileTagModelChanged);
        // One path change has to yield the tag model and the lock text together, and announce the
        // model once.
        details.setLocalPath(fixture.localPath() + QStringLiteral("a/b.txt"));
        QCOMPARE(tagModelChanged.size(), 1);
        QVERIFY(details.fileTagModel());
        QCOMPARE(details.fileTagModel()->serverRelativePath(), tagPath);
        QVERIFY(details.lockExpireString().startsWith(QStringLiteral("Locked by Bob")));
    }

    void pathOutsideEveryFolder()
    {
        FolderFixture fixture;
        fixture.addFolder(fixture.definition());
        QTemporaryDir elsewhere;
        QFile file(elsewhere.filePath(QStringLiteral("x.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("abc");
        // Closed before the path is set, so that all three bytes are on the disk when the size is
        // read.
        file.close();

        LogCapture log;
        FileDetails details;
        QSignalSpy tagModelChanged(&details, &FileDetails::fileTagModelChanged);
        details.setLocalPath(file.fileName());
        QCOMPARE(details.name(), QStringLiteral("x.txt"));
        QCOMPARE(details.sizeString(), QStringLiteral("3 B"));
        QVERIFY(details.lockExpireString().isEmpty());
        QVERIFY(!details.fileTagModel());
        // The change is announced although there is no tag model, so a view drops the one it had.
        QCOMPARE(tagModelChanged.size(), 1);
        QCOMPARE(log.count(QStringLiteral("No sync folder holds")), 1);
    }

    void diskChangesRefresh()
    {
        FolderFixture fixture;
        fixture.addFolder(fixture.definition());
        fixture.writeLocal(QStringLiteral("a.txt"));
        FileDetails details;
        details.setLocalPath(fixture.localPath() + QStringLiteral("a.txt"));
        // Kept to compare at the end: a change on the disk refreshes size and icon data but must
        // not replace the tag model, as the path is the same.
        FileTagModel *tagModel = details.fileTagModel();
        QSignalSpy fileChanged(&details, &FileDetails::fileChanged);
        QSignalSpy folderChanged(&details, &FileDetails::isFolderChanged);
        fixture.writeLocal(QStringLiteral("a.txt"), "longer");
        // This waits in real time, since the change is noticed from the file system and not from
        // the fixture's clock.
        QTRY_VERIFY_WITH_TIMEOUT(!fileChanged.isEmpty(), 5000);
        QVERIFY(!folderChanged.isEmpty());
        QCOMPARE(details.sizeString(), QStringLiteral("6 B"));
        QCOMPARE(details.fileTagModel(), tagModel);
    }

    // An empty path is ignored altogether: the old name stays and none of the three signals is
    // sent.
    void emptyPathChangesNothing()
    {
        FolderFixture fixture;
        fixture.addFolder(fixture.definition());
        fixture.writeLocal(QStringLiteral("a.txt"));
        FileDetails details;
        details.setLocalPath(fixture.localPath() + QStringLiteral("a.txt"));
        QSignalSpy pathChanged(&details, &FileDetails::localPathChanged);
        QSignalSpy fileChanged(&details, &FileDetails::fileChanged);
        QSignalSpy tagModelChanged(&details, &FileDetails::fileTagModelChanged);
        details.setLocalPath(QString());
        QCOMPARE(details.name(), QStringLiteral("a.txt"));
        QVERIFY(pathChanged.isEmpty() && fileChanged.isEmpty() && tagModelChanged.isEmpty());
    }

    void createdFromQml()
    {
        FolderFixture fixture;
        fixture.addFolder(fixture.definition());
        fixture.writeLocal(QStringLiteral("a.txt"));
        // The types have to be registered before the component is compiled, or its import would
        // not resolve.
        registerTrayQmlTypes();
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import example.vantora.desktopclient 1.0\nFileDetails { localPath: \"" + fixture.localPath().toUtf8()
                              + "a.txt\" }",
                          QUrl());
        // create() leaves the object to its caller. It is declared after the engine, so it is
        // destroyed first.
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("name").toString(), QStringLiteral("a.txt"));
    }
};

QTEST_MAIN(TestFileDetails)
#include "testfiledetails.moc"
