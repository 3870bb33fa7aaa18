// SPDX-License-Identifier: GPL-2.0-or-later
// Encrypted folders against the test server: making a folder encrypted, discovery of the plain
// names inside one, and taking a file drop into its metadata.
#include "account.h"
#include "clientsideencryption.h"
#include "discoveryencryption.h"
#include "e2eendpoint.h"
#include "e2ekeys.h"
#include "encryptedsyncfixture.h"
#include "encryptfolderjob.h"
#include "skarvelpropagator.h"
#include "syncfixture.h"
#include "updatefiledropmetadatajob.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// The 32 hex digits give 16 bytes, and the same value serves as key, iv and tag of each entry.
const QString hex16 = QStringLiteral("00112233445566778899aabbccddeeff");

// encryptedName is the name the server sees, filename the plain one that only a reader of the
// metadata learns.
QJsonObject entry(const QString &encryptedName, const QString &filename)
{
    return QJsonObject{{QStringLiteral("encryptedName"), encryptedName}, {QStringLiteral("filename"), filename},
                       {QStringLiteral("key"), hex16}, {QStringLiteral("iv"), hex16}, {QStringLiteral("tag"), hex16}};
}

} // namespace

// Each test builds its own fixture, so server, journal and local files start afresh. The key pair
// is the exception: it is shared by the whole run.
class TestEncryptedFolders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A failure here makes QtTest skip the remaining tests, which could not run without the keys.
    void initTestCase() { QVERIFY(E2eKeys::shared().isValid()); }

    void encryptFolder_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<bool>("flagged");

        // This is the full course of the job: mark the folder, lock it, store its metadata, unlock
        // it. The failing rows show where it breaks off and whether it still unlocks.
        const QStringList all{"PUT encrypted", "POST lock", "POST meta-data", "DELETE lock"};
        QTest::newRow("success") << QString() << int(EncryptFolderJob::Success) << QString() << all << true;
        // Marking comes first, so a later failure leaves the folder flagged on the server. The
        // message says so, and each row fills in its own reason for %1.
        const QString notReady = QStringLiteral("The folder \"enc\" is marked as encrypted on the server, but its set-up did not finish: %1.");
        // The request sequence is the same as on success: a failed store still has to be followed
        // by the unlock.
        QTest::newRow("metadata store fails") << "store" << int(EncryptFolderJob::Error) << notReady.arg("its metadata could not be stored") << all << true;
        // No unlock is expected here, since the lock belongs to the other client.
        QTest::newRow("lock fails") << "lock" << int(EncryptFolderJob::Error) << notReady.arg("another client holds its lock")
                                    << QStringList{"PUT encrypted", "POST lock"} << true;
        // The job finds out only after locking that it cannot generate the metadata, so it sends
        // no store request but still gives the lock back.
        QTest::newRow("no public key") << "key" << int(EncryptFolderJob::Error)
                                       << notReady.arg("its metadata could not be generated, which can be an issue with the OpenSSL libraries")
                                       << QStringList{"PUT encrypted", "POST lock", "DELETE lock"} << true;
        // The folder is ready; the lock's token stays in the journal for the next run.
        QTest::newRow("unlock fails after the metadata") << "unlock" << int(EncryptFolderJob::Success) << QString() << all << true;
        // The first request is refused, so the folder stays unmarked and nothing has to be undone.
        // "*" accepts whatever message comes, provided it is not empty.
        QTest::newRow("folder not empty") << "full" << int(EncryptFolderJob::Error) << "*" << QStringList{"PUT encrypted"} << false;
    }

    void encryptFolder()
    {
        QFETCH(QString, failure);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(QStringList, requests);
        QFETCH(bool, flagged);

        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.sync.seedSyncedDir(QStringLiteral("enc")));
        const QByteArray id = fixture.fileId(QStringLiteral("enc"));
        if (failure == QLatin1String("store"))
            fixture.addFault("POST", EncryptedSyncFixture::api(QStringLiteral("meta-data/") + QString::fromLatin1(id)), 500);
        // A foreign token is planted on the server, so the job's own attempt to lock is turned
        // away.
        if (failure == QLatin1String("lock"))
            fixture.endpoint.setLockToken(id, "otherclient");
        // The key is blanked only after the fixture is ready, so the account's set-up has
        // succeeded and just this job lacks it.
        if (failure == QLatin1String("key"))
            fixture.sync.account()->e2e()->_publicKey = QSslKey();
        if (failure == QLatin1String("unlock"))
            fixture.addFault("DELETE", EncryptedSyncFixture::api(QStringLiteral("lock/") + QString::fromLatin1(id)), 500, 1);
        if (failure == QLatin1String("full"))
            QVERIFY(fixture.sync.seedSynced(QStringLiteral("enc/a.txt")));
        // Setting up the fixture sends requests of its own. Clearing them here leaves only those
        // of the job for the comparison below.
        fixture.sync.server().clearRequests();

        EncryptFolderJob job(fixture.sync.account(), &fixture.sync.journal(), QStringLiteral("enc"), id);
        QSignalSpy finished(&job, &EncryptFolderJob::finished);
        job.start();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toInt(), status);
        if (error == QLatin1String("*"))
            QVERIFY(!job.errorString().isEmpty());
        else
            QCOMPARE(job.errorString(), error);
        // The comparison covers the order as well as the set: storing before locking would fail.
        QCOMPARE(fixture.apiRequests(), requests);
        QCOMPARE(fixture.sync.remote().find(QStringLiteral("enc"))->encrypted, flagged);

        SyncJournalFileRecord record;
        QVERIFY(fixture.sync.journal().getFileRecord(QStringLiteral("enc"), &record));
        // The journal has to follow the server's flag and not the outcome of the job. In the row
        // "lock fails" the job reports an error, yet the record must say encrypted, because the
        // folder is marked by then.
        QCOMPARE(int(record._e2eEncryptionStatus), flagged ? 3 : 0);
        // Two rows leave a token behind: the other client's lock is not the job's to remove, and
        // in the other row the unlock itself failed. In the remaining rows the folder has to be
        // free again.
        if (failure != QLatin1String("lock") && failure != QLatin1String("unlock"))
            QVERIFY(fixture.endpoint.lockToken(id).isEmpty());
        // Only a lock that was taken and could not be released is remembered in the journal.
        QCOMPARE(fixture.sync.journal().e2EeLockedFolders().size(), failure == QLatin1String("unlock") ? 1 : 0);
        // These two rows are the ones in which metadata was stored. It is read back with
        // peerReadMetadata and has to have a matching checksum and an empty file list.
        if (failure.isEmpty() || failure == QLatin1String("unlock")) {
            const QJsonObject peer = peerReadMetadata(fixture.endpoint.metadata(id));
            QCOMPARE(peer.value(QStringLiteral("checksumOk")).toBool(), true);
            QVERIFY(peer.value(QStringLiteral("files")).toObject().isEmpty());
        }
    }

    void discoveryShowsPlainNames()
    {
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        // The second name goes beyond ASCII, so the test also covers the encoding of names inside
        // the metadata.
        QVERIFY(fixture.makeEncryptedFolder(QStringLiteral("enc"),
                                            QJsonObject{{QStringLiteral("files"), QJsonArray{entry(QStringLiteral("0a0a"), QStringLiteral("plain.txt")),
                                                                                              entry(QStringLiteral("0b0b"), QStringLiteral("Ünïcode"))}}}));
        fixture.sync.runSync();
        const SyncFileItemPtr item = fixture.sync.completedItem(QStringLiteral("enc/plain.txt"));
        QVERIFY(item);
        // The item goes by its plain path and carries the server's path beside it. Only the last
        // component is replaced, as the folder's own name is not encrypted.
        QCOMPARE(item->_encryptedFileName, QStringLiteral("enc/0a0a"));
        QVERIFY(fixture.sync.completedItem(QStringLiteral("enc/Ünïcode")));
        // The encrypted name must not show up as an item as well, or the file would appear twice.
        QVERIFY(!fixture.sync.completedItem(QStringLiteral("enc/0a0a")));
    }

    void unreadableMetadataDeletesNothing()
    {
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        QVERIFY(fixture.makeEncryptedFolder(QStringLiteral("enc"), QJsonObject{{QStringLiteral("files"), QJsonArray{entry(QStringLiteral("0a0a"), QStringLiteral("plain.txt"))}}}));
        // This local file is what would be at risk if a folder with unreadable metadata were taken
        // for an empty one.
        QVERIFY(fixture.sync.writeLocal(QStringLiteral("enc/plain.txt"), "local"));
        // Metadata sealed for another user's key cannot be read.
        QJsonObject document = QJsonDocument::fromJson(fixture.endpoint.metadata(fixture.fileId(QStringLiteral("enc")))).object();
        // Only the checksum is altered: 64 times 'f' does not match the content any more. JSON
        // objects are values, so the changed section has to be put back into the document before
        // it goes to the server.
        QJsonObject section = document[QStringLiteral("metadata")].toObject();
        section[QStringLiteral("checksum")] = QString(64, QLatin1Char('f'));
        document[QStringLiteral("metadata")] = section;
        fixture.endpoint.setMetadata(fixture.fileId(QStringLiteral("enc")), QJsonDocument(document).toJson());

        fixture.sync.runSync();
        QVERIFY(QFile::exists(fixture.sync.localPath() + QStringLiteral("enc/plain.txt")));
        const SyncFileItemPtr folder = fixture.sync.completedItem(QStringLiteral("enc"));
        // The error belongs to the folder's item, not to the file inside. If the check fails, the
        // errors of the sync are printed as the message.
        QVERIFY2(folder && folder->_errorString.contains(QLatin1String("metadata could not be read")), qPrintable(fixture.sync.syncErrors().join(QLatin1Char('\n'))));
    }

    void fileDropTakenOver_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("status");
        QTest::newRow("taken over") << QString() << int(SyncFileItem::Success);
        QTest::newRow("listing fails") << "PROPFIND" << int(SyncFileItem::NormalError);
        QTest::newRow("locked by another client") << "lock" << int(SyncFileItem::NormalError);
        // A failed fetch is the one fault that still ends in success. The file drop is simply left
        // for later, and the metadata must be unchanged all the same.
        QTest::newRow("metadata fetch fails") << "GET" << int(SyncFileItem::Success);
        QTest::newRow("metadata upload fails") << "PUT" << int(SyncFileItem::NormalError);
    }

    void fileDropTakenOver()
    {
        QFETCH(QString, failure);
        QFETCH(int, status);
        EncryptedSyncFixture fixture;
        QVERIFY(fixture.sync.isReady());
        // The folder starts with one known file, e1, and two dropped ones. The entry d2 is marked
        // with a foreign key and is there to show what happens to a drop this client cannot take
        // over.
        QJsonObject spec{{QStringLiteral("files"), QJsonArray{entry(QStringLiteral("e1"), QStringLiteral("mine"))}}};
        QJsonObject foreign = entry(QStringLiteral("d2"), QStringLiteral("foreign"));
        foreign.insert(QStringLiteral("foreignKey"), true);
        spec.insert(QStringLiteral("filedrop"), QJsonArray{entry(QStringLiteral("d1"), QStringLiteral("dropped")), foreign});
        QVERIFY(fixture.makeEncryptedFolder(QStringLiteral("enc"), spec));
        const QByteArray id = fixture.fileId(QStringLiteral("enc"));
        const QByteArray before = fixture.endpoint.metadata(id);
        // The faults for GET and PUT are set on the path with the numeric id, whereas the endpoint
        // is asked by file id.
        const QString idText = QString::fromLatin1(QByteArray::number(fixture.sync.remote().find(QStringLiteral("enc"))->numericId));
        if (failure == QLatin1String("PROPFIND"))
            fixture.addFault("PROPFIND", SyncFixture::davPath(QStringLiteral("enc")), 500);
        if (failure == QLatin1String("lock"))
            fixture.endpoint.setLockToken(id, "otherclient");
        // For these two rows the name of the failure is also the HTTP method, so one line covers
        // both.
        if (failure == QLatin1String("GET") || failure == QLatin1String("PUT"))
            fixture.addFault(failure.toLatin1(), EncryptedSyncFixture::api(QStringLiteral("meta-data/") + idText), 500);

        QSet<QString> blackList;
        SkarvelPropagator propagator(fixture.sync.account(), fixture.sync.localPath(), QStringLiteral("/"), &fixture.sync.journal(), blackList);
        auto job = new UpdateFileDropMetadataJob(&propagator, QStringLiteral("enc"));
        QSignalSpy finished(job, &PropagatorJob::finished);
        QVERIFY(job->scheduleSelfOrChild());
        QVERIFY(!job->scheduleSelfOrChild()); // nothing more to schedule while it runs
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::Status(status));
        // The lock has to be released on each path where the job obtained it. Only the other
        // client's token may remain.
        QVERIFY(fixture.endpoint.lockToken(id).isEmpty() || failure == QLatin1String("lock"));
        QVERIFY(fixture.sync.journal().e2EeLockedFolders().isEmpty());

        const QByteArray after = fixture.endpoint.metadata(id);
        if (!failure.isEmpty()) {
            // The bytes are compared, not the parsed content, so a failed run may not even rewrite
            // the metadata in another form.
            QCOMPARE(after, before);
            return;
        }
        const QJsonObject peer = peerReadMetadata(after);
        QCOMPARE(peer.value(QStringLiteral("checksumOk")).toBool(), true);
        // keys() returns sorted names, so d1 comes before e1 although it was added later.
        QCOMPARE(peer.value(QStringLiteral("files")).toObject().keys(), (QStringList{QStringLiteral("d1"), QStringLiteral("e1")}));
        // d1 has moved from the drop to the files, while d2 stays in the drop and is not lost.
        QCOMPARE(peer.value(QStringLiteral("filedrop")).toArray(), QJsonArray{QStringLiteral("d2")});
    }
};

// These tests open no window, so a plain core application is enough and no display is needed.
QTEST_GUILESS_MAIN(TestEncryptedFolders)
#include "testencryptedfolders.moc"
