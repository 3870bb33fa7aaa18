// SPDX-License-Identifier: GPL-2.0-or-later
// The activity of one synced file, asked from the test server's activity filter by the id in
// the folder's journal.
#include "accountmanager.h"
#include "activityapi.h"
#include "fileactivitylistmodel.h"
#include "folderfixture.h"
#include "logcapture.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// The path fetches() looks for: only GET requests on it count, so what the account sends while it
// connects never disturbs the counts in the tests.
const QString filterPath = QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity/filter");

// The id goes into the subject as well, which lets a test tell from a row's text alone which
// activity it shows: fileActivity(4, 42) becomes "activity 4" on object 42.
QJsonObject fileActivity(int id, int objectId)
{
    return QJsonObject{{QStringLiteral("activity_id"), id},
                       {QStringLiteral("object_type"), QStringLiteral("files")},
                       {QStringLiteral("object_id"), objectId},
                       {QStringLiteral("type"), QStringLiteral("file_changed")},
                       {QStringLiteral("subject"), QStringLiteral("activity %1").arg(id)},
                       {QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}};
}

// Alice's signed-in account with one folder whose journal knows "b.txt" (id 7) in the root
// and "dir/a.txt" (id 42); the server has two activities of each file.
struct FileActivityFixture : FolderFixture
{
    Folder *folder = nullptr;
    // What addAccount() returned; the destructor hands the same pointer back to forgetAccount(),
    // so that no account stays registered for the next test.
    AccountState *managed = nullptr;
    FileActivityListModel model;

    // The "filters" capability is set on the server and on the account before addAccount(), and
    // the folder is added only once the account is connected. The journal records come last, since
    // writeRecord() needs the folder's journal.
    FileActivityFixture()
    {
        const QJsonObject capability{{QStringLiteral("apiv2"), QJsonArray{QStringLiteral("filters")}}};
        server.capabilities().insert(QStringLiteral("activity"), capability);
        account->setCapabilities(QVariantMap{{QStringLiteral("activity"), capability.toVariantMap()}});
        managed = AccountManager::instance()->addAccount(account);
        QVERIFY(QTest::qWaitFor([this] { return managed->isConnected(); }));
        folder = addFolder(definition());
        writeRecord(QStringLiteral("b.txt"), "00000007");
        writeRecord(QStringLiteral("dir/a.txt"), "00000042");
        // Ids run downwards and the two files alternate, so the expected rows prove both the
        // filter and the order: object 7 has activities 3 and 1 here, and the tests expect
        // "activity 1" before "activity 3".
        server.activities().setActivities(QStringLiteral("alice"),
                                          QJsonArray{fileActivity(4, 42), fileActivity(3, 7), fileActivity(2, 42),
                                                     fileActivity(1, 7)});
    }
    ~FileActivityFixture() { AccountManager::instance()->forgetAccount(managed); }

    void writeRecord(const QString &path, const QByteArray &fileId)
    {
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._type = FsWalkEnums::ItemTypeFile;
        // The stored id is the padded number with a suffix, "00000007ocabcdefgh" for b.txt; the
        // request is expected to carry the bare number, object_id=7.
        record._fileId = fileId + "ocabcdefgh";
        QVERIFY(folder->journalDb()->setFileRecord(record));
    }
    QString file(const QString &relative) const { return folder->cleanPath() + QLatin1Char('/') + relative; }
    QVector<HttpRequest> fetches() const { return server.requests("GET", filterPath); }
    // True at once when no fetch is running, so call it only after the step that starts one.
    bool waitForFetch()
    {
        return QTest::qWaitFor([this] { return !model.currentlyFetching(); });
    }
    QStringList subjects() const
    {
        QStringList list;
        for (int row = 0; row < model.rowCount(); ++row)
            list.append(model.index(row).data(ActivityListModel::ActionTextRole).toString());
        return list;
    }
};
} // namespace

class TestFileActivityListModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A null fileId keeps the record the fixture wrote; any other value, the empty one included,
    // gets a record of its own. An empty id and one that does not fit 32 bits (99999999999 is
    // above 4294967295) are both expected to be asked for as object 0, which has no activities.
    void asksTheFilterForTheFilesId_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("fileId");
        QTest::addColumn<QString>("objectId");
        QTest::addColumn<QStringList>("subjects");
        QTest::newRow("root file") << "b.txt" << QByteArray() << "7" << QStringList{"activity 1", "activity 3"};
        QTest::newRow("subfolder") << "dir/a.txt" << QByteArray() << "42" << QStringList{"activity 2", "activity 4"};
        QTest::newRow("empty id") << "c.txt" << QByteArray("") << "0" << QStringList();
        QTest::newRow("id beyond 32 bits") << "c.txt" << QByteArray("99999999999") << "0" << QStringList();
    }
    void asksTheFilterForTheFilesId()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, fileId);
        QFETCH(QString, objectId);
        QFETCH(QStringList, subjects);
        FileActivityFixture f;
        // isNull() and not isEmpty(): the "empty id" row passes QByteArray(""), which is empty but
        // not null and still needs its record written.
        if (!fileId.isNull()) {
            SyncJournalFileRecord record;
            record._path = path.toUtf8();
            record._type = FsWalkEnums::ItemTypeFile;
            record._fileId = fileId;
            QVERIFY(f.folder->journalDb()->setFileRecord(record));
        }

        // Path first, then the account: the second completes the pair and loads.
        f.model.setLocalPath(f.file(path));
        QVERIFY(f.fetches().isEmpty());
        f.model.setAccountState(f.state.data());
        QVERIFY(f.waitForFetch());
        // Setting the path it already has must not load again; the single request counted below
        // covers both calls.
        f.model.setLocalPath(f.file(path));

        QCOMPARE(f.fetches().size(), 1);
        // Only the start of the query is compared, so the parameters that follow object_id are
        // left open.
        QVERIFY2(f.fetches().first().query.toString().startsWith(
                     QStringLiteral("sort=asc&object_type=files&object_id=%1").arg(objectId)),
                 qPrintable(f.fetches().first().query.toString()));
        QCOMPARE(f.subjects(), subjects);
    }

    void fileWithoutFolderOrRecordShowsNothing_data()
    {
        QTest::addColumn<bool>("inFolder");
        QTest::addColumn<QString>("warning");
        QTest::newRow("outside every folder") << false << "Invalid folder for localPath:";
        QTest::newRow("not in the journal") << true << "Invalid file record for path:";
    }
    void fileWithoutFolderOrRecordShowsNothing()
    {
        QFETCH(bool, inFolder);
        QFETCH(QString, warning);
        FileActivityFixture f;
        // Made after the fixture, so that only messages logged from the two setters on are
        // counted. Each text is expected once over both calls.
        LogCapture log;
        f.model.setAccountState(f.state.data());
        f.model.setLocalPath(inFolder ? f.file(QStringLiteral("new.txt")) : f.dir.filePath(QStringLiteral("elsewhere.txt")));

        QCOMPARE(log.count(warning + QLatin1Char(' ')), 1);
        QCOMPARE(log.count(QStringLiteral("will not load activity list model.")), 1);
        QCOMPARE(f.model.rowCount(), 0);
        QVERIFY(f.fetches().isEmpty());
    }

    // The list shows one file: another path's rows replace the first's, and a file shown before
    // shows its rows again.
    void anotherPathReplacesTheRows()
    {
        FileActivityFixture f;
        f.model.setAccountState(f.state.data());
        f.model.setLocalPath(f.file(QStringLiteral("b.txt")));
        QVERIFY(f.waitForFetch());
        f.model.setLocalPath(f.file(QStringLiteral("dir/a.txt")));
        QCOMPARE(f.model.rowCount(), 1); // the fetching placeholder only
        QVERIFY(f.waitForFetch());
        QCOMPARE(f.subjects(), (QStringList{"activity 2", "activity 4"}));

        // Going back to b.txt asks the server again instead of reusing the earlier rows, which is
        // why three fetches are expected for two files.
        f.model.setLocalPath(f.file(QStringLiteral("b.txt")));
        QVERIFY(f.waitForFetch());
        QCOMPARE(f.subjects(), (QStringList{"activity 1", "activity 3"}));
        QCOMPARE(f.fetches().size(), 3);
    }

    // A path set while a fetch runs waits for the next load; the running fetch's rows belong to
    // the old path and are not shown.
    void pathSetDuringAFetchStartsNothing()
    {
        FileActivityFixture f;
        f.model.setAccountState(f.state.data());
        f.model.setLocalPath(f.file(QStringLiteral("b.txt")));
        // No event loop runs between the two paths, so the first fetch is certain to be still open
        // when the second path is set.
        QVERIFY(f.model.currentlyFetching());
        f.model.setLocalPath(f.file(QStringLiteral("dir/a.txt")));
        QVERIFY(f.waitForFetch());
        QCOMPARE(f.fetches().size(), 1);
        // Neither the old file's rows nor the placeholder may be left once the overtaken fetch has
        // ended.
        QCOMPARE(f.model.rowCount(), 0);

        // The new path is fetched only by this explicit call, which makes the second request.
        f.model.load();
        QVERIFY(f.waitForFetch());
        QCOMPARE(f.fetches().size(), 2);
        QCOMPARE(f.subjects(), (QStringList{"activity 2", "activity 4"}));
    }
};

QTEST_MAIN(TestFileActivityListModel)
#include "testfileactivitylistmodel.moc"
