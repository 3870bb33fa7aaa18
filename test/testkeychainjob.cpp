// SPDX-License-Identifier: GPL-2.0-or-later
#include "keychain.h"
#include "keychainjob.h"
#include "memorykeychain.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;

namespace {
// Runs KeychainJob against a Test::MemoryKeychain. A test that needs a backend puts the keychain
// on the stack before its jobs, and the jobs are not handed it. It has to outlive them, and it
// must go with its scope, because withoutKeychainNoBackend() expects Keychain::instance() to be
// null. Jobs run either through exec(), which returns the outcome in place, or through start(),
// which reports later by finished().
const QString service = QStringLiteral("Vantora");
const QString key = QStringLiteral("proxy-password");
} // namespace

class TestKeychainJob : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void writeReadDeleteRoundTrip()
    {
        Test::MemoryKeychain keychain;

        KeychainJob write(KeychainJob::Write, service, key);
        write.setTextData(QStringLiteral("s3cr\u00e9t"));
        QVERIFY(write.exec());
        // Text is stored as UTF-8: the accented letter takes two bytes, so six characters become
        // seven bytes.
        QCOMPARE(keychain.value(service, key), QStringLiteral("s3cr\u00e9t").toUtf8());

        KeychainJob read(KeychainJob::Read, service, key);
        QVERIFY(read.exec());
        QCOMPARE(read.textData(), QStringLiteral("s3cr\u00e9t"));

        KeychainJob remove(KeychainJob::Delete, service, key);
        QVERIFY(remove.exec());
        QVERIFY(!keychain.contains(service, key));

        KeychainJob readAgain(KeychainJob::Read, service, key);
        QVERIFY(!readAgain.exec());
        QCOMPARE(readAgain.error(), KeychainJob::EntryNotFound);
        QVERIFY(readAgain.binaryData().isEmpty());
    }

    void finishesLaterAndReleasesItself()
    {
        Test::MemoryKeychain keychain;
        keychain.setValue(service, key, "value");

        // On the heap because the job is expected to delete itself; the QPointer turns null once
        // that has happened.
        QPointer<KeychainJob> job = new KeychainJob(KeychainJob::Read, service, key);
        QByteArray seen;
        // Copies the data inside the signal, as the job may be gone when the test looks. Connected
        // before the spy, so the copy is made before the spy counts the signal.
        connect(job, &KeychainJob::finished, this,
                [&seen](KeychainJob *finished) { seen = finished->binaryData(); });
        QSignalSpy spy(job, &KeychainJob::finished);
        job->start();
        QCOMPARE(spy.count(), 0); // never from inside start()
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(seen, QByteArray("value"));
        QTRY_VERIFY(job.isNull());
    }

    void withoutKeychainNoBackend()
    {
        QVERIFY(!Keychain::instance());
        KeychainJob job(KeychainJob::Read, service, key);
        QVERIFY(!job.exec());
        QCOMPARE(job.error(), KeychainJob::NoBackendAvailable);
        QVERIFY(!job.errorString().isEmpty());
    }

    void scriptedErrors_data()
    {
        QTest::addColumn<KeychainJob::Error>("error");
        QTest::newRow("no backend") << KeychainJob::NoBackendAvailable;
        QTest::newRow("other") << KeychainJob::OtherError;
    }

    void scriptedErrors()
    {
        QFETCH(KeychainJob::Error, error);
        Test::MemoryKeychain keychain;
        keychain.setValue(service, key, "kept");
        keychain.scriptError(KeychainJob::Write, error, QStringLiteral("scripted"));

        KeychainJob write(KeychainJob::Write, service, key);
        write.setBinaryData("new");
        QVERIFY(!write.exec());
        QCOMPARE(write.error(), error);
        QCOMPARE(write.errorString(), QStringLiteral("scripted"));
        // A refused write must leave the stored value as it was.
        QCOMPARE(keychain.value(service, key), QByteArray("kept"));

        // A script is used up once; the next write goes through.
        KeychainJob retry(KeychainJob::Write, service, key);
        retry.setBinaryData("new");
        QVERIFY(retry.exec());
        QCOMPARE(keychain.value(service, key), QByteArray("new"));
    }

    void delayedAnswerAndDeletedJob()
    {
        Test::MemoryKeychain keychain;
        keychain.setDelay(20);
        KeychainJob write(KeychainJob::Write, service, key);
        write.setBinaryData("late");
        QVERIFY(write.exec());
        QCOMPARE(keychain.calls().size(), 1);

        // A job deleted while its answer is pending must not be touched.
        auto *gone = new KeychainJob(KeychainJob::Read, service, key);
        gone->start();
        delete gone;
        // This second read keeps the event loop running while the first answer falls due, so an
        // answer that still reached for the deleted job would show up here.
        KeychainJob after(KeychainJob::Read, service, key);
        QVERIFY(after.exec());
        QCOMPARE(after.binaryData(), QByteArray("late"));
    }
};

QTEST_GUILESS_MAIN(TestKeychainJob)
#include "testkeychainjob.moc"
