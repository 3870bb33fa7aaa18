// SPDX-License-Identifier: GPL-2.0-or-later
// Sync runs over end-to-end encrypted folders with the test server's encryption API.
#include "account.h"
#include "clientsideencryption.h"
#include "clientsideencryptionjobs.h"
#include "e2eendpoint.h"
#include "e2epeer.h"
#include "encryptionhelper.h"
#include "syncfixture.h"
#include "testutils.h"

#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

class TestSyncEncryption : public QObject
{
    Q_OBJECT

    QTemporaryDir _keys;
    QByteArray _privateKey;
    QByteArray _publicKey;

    void giveKeys(SyncFixture &fixture)
    {
        fixture.account()->e2e()->_privateKey = _privateKey;
        fixture.account()->e2e()->_publicKey = QSslKey(_publicKey, QSsl::Rsa, QSsl::Pem, QSsl::PublicKey);
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString keyFile = _keys.filePath(QStringLiteral("key.pem"));
        QCOMPARE(runOpenssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", keyFile}).exitCode, 0);
        _privateKey = readFile(keyFile);
        _publicKey = runOpenssl({"pkey", "-in", keyFile, "-pubout"}).raw;
    }

    void runStartReleasesStoredLocks()
    {
        SyncFixture fixture;
        QVERIFY(fixture.isReady());
        E2eEndpoint endpoint(&fixture.server());
        giveKeys(fixture);
        QVERIFY(fixture.makeRemoteDir(QStringLiteral("a")));
        QVERIFY(fixture.makeRemoteDir(QStringLiteral("b")));
        const QByteArray ids[] = {fixture.remote().find(QStringLiteral("a"))->fileId, fixture.remote().find(QStringLiteral("b"))->fileId};

        // Two locks an earlier run took and never released.
        for (const QByteArray &id : ids) {
            auto lock = new LockEncryptFolderApiJob(fixture.account(), id, &fixture.journal(), fixture.account()->e2e()->_publicKey, this);
            QSignalSpy locked(lock, &LockEncryptFolderApiJob::success);
            lock->start();
            QTRY_COMPARE(locked.count(), 1);
            QVERIFY(!endpoint.lockToken(id).isEmpty());
        }
        QCOMPARE(fixture.journal().e2EeLockedFolders().size(), 2);

        fixture.server().clearRequests();
        QVERIFY(fixture.runSync());
        QTRY_VERIFY(endpoint.lockToken(ids[0]).isEmpty() && endpoint.lockToken(ids[1]).isEmpty());
        QTRY_VERIFY(fixture.journal().e2EeLockedFolders().isEmpty());
        int unlocks = 0;
        for (const HttpRequest &request : fixture.server().requests())
            unlocks += request.method == "DELETE" && request.path.contains(QLatin1String("/lock/"));
        QCOMPARE(unlocks, 2);
    }
};

QTEST_GUILESS_MAIN(TestSyncEncryption)
#include "testsyncencryption.moc"
