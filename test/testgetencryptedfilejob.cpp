// SPDX-License-Identifier: GPL-2.0-or-later
// The encrypted download job against the test server: the body is decrypted while it drips in,
// whatever pieces it arrives in, and a changed byte fails the job.
#include "encryptionhelper.h"
#include "getencryptedfilejob.h"
#include "netfixture.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {

QByteArray patterned(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 13 + 5) & 0xff);
    return data;
}

} // namespace

class TestGetEncryptedFileJob : public QObject
{
    Q_OBJECT

    TestServer _server;
    AccountPtr _account;
    QTemporaryDir _dir;
    EncryptedFile _info;

    // The file in the encrypted file format under _info's key and IV.
    QByteArray seal(const QByteArray &plain)
    {
        QFile in(_dir.filePath(QStringLiteral("plain"))), out(_dir.filePath(QStringLiteral("sealed")));
        if (!in.open(QIODevice::WriteOnly) || in.write(plain) != plain.size())
            return {};
        in.close();
        QByteArray tag;
        if (!EncryptionHelper::fileEncryption(_info.key, _info.initializationVector, &in, &out, tag))
            return {};
        out.open(QIODevice::ReadOnly);
        return out.readAll();
    }

    void serve(const QByteArray &content, int dripBytes)
    {
        FileTree::Error error = FileTree::Error::None;
        QVERIFY(_server.tree(QStringLiteral("alice"))->writeFile(QStringLiteral("enc.bin"), content, 1700000000, &error));
        ServerFault fault;
        fault.method = "GET";
        fault.path = _server.davPath(QStringLiteral("alice")) + QStringLiteral("enc.bin");
        fault.delivery.mode = ReplyDelivery::Mode::Drip;
        fault.delivery.dripBytes = dripBytes;
        fault.delivery.dripIntervalMs = 1;
        _server.addFault(fault);
    }

    // Runs the job to its end; the bytes it wrote.
    QByteArray download(GETEncryptedFileJob **finishedJob = nullptr)
    {
        QBuffer device;
        device.open(QIODevice::WriteOnly);
        auto job = new GETEncryptedFileJob(_account, QStringLiteral("/enc.bin"), &device, {}, {}, 0, _info, this);
        // The job deletes itself after finishing: read its state while the signal runs.
        int finished = 0;
        connect(job, &GETFileJob::finishedSignal, this, [&, job] {
            ++finished;
            _lastStatus = job->errorStatus();
            _lastDecrypted = job->isDecryptionFinished();
        });
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        [&] { QTRY_COMPARE(finished, 1); }();
        [&] { QTRY_COMPARE(destroyed.count(), 1); }();
        return device.data();
    }
    SyncFileItem::Status _lastStatus = SyncFileItem::NoStatus;
    bool _lastDecrypted = false;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY(startServer(_server));
        _account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
        _info.key = EncryptionHelper::generateRandom(16);
        _info.initializationVector = EncryptionHelper::generateRandom(16);
    }

    void init() { _server.clearFaults(); }

    void dripsDecrypt_data()
    {
        QTest::addColumn<int>("plainSize");
        QTest::addColumn<int>("dripBytes");
        // With 32-byte drips the last piece holds (size + 16) % 32 bytes: 1 to 15 of them leave
        // the piece before it short of a whole tag.
        for (int outstanding = 1; outstanding <= 15; ++outstanding)
            QTest::addRow("%d outstanding", outstanding) << 80 + outstanding << 32;
        QTest::newRow("whole pieces") << 80 << 32;
        QTest::newRow("tag alone last") << 80 << 16;
        QTest::newRow("one-byte drips") << 40 << 1;
        QTest::newRow("empty file") << 0 << 5;
        QTest::newRow("large, 5 outstanding") << 4096 * 24 + 5 - 16 << 4096;
    }

    void dripsDecrypt()
    {
        QFETCH(int, plainSize);
        QFETCH(int, dripBytes);
        const QByteArray plain = patterned(plainSize);
        serve(seal(plain), dripBytes);
        QCOMPARE(download(), plain);
        QCOMPARE(_lastStatus, SyncFileItem::NoStatus);
        QVERIFY(_lastDecrypted);
    }

    void changedByteFailsTheJob_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("first") << 0;
        QTest::newRow("middle") << 500;
        QTest::newRow("tag") << 1000 + 15;
    }

    void changedByteFailsTheJob()
    {
        QFETCH(int, index);
        QByteArray sealed = seal(patterned(1000));
        sealed[index] = char(sealed.at(index) ^ 0x40);
        serve(sealed, 64);
        download();
        QCOMPARE(_lastStatus, SyncFileItem::NormalError);
        QVERIFY(!_lastDecrypted);
    }

    void missingKeyFailsTheJob()
    {
        serve(seal(patterned(100)), 1000);
        const EncryptedFile saved = _info;
        _info.key.clear();
        const QByteArray written = download();
        _info = saved;
        QCOMPARE(written, QByteArray());
        QCOMPARE(_lastStatus, SyncFileItem::NormalError);
    }
};

QTEST_GUILESS_MAIN(TestGetEncryptedFileJob)
#include "testgetencryptedfilejob.moc"
