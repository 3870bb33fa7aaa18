// SPDX-License-Identifier: GPL-2.0-or-later
#include "checksums.h"
#include "computechecksum.h"
#include "fswalkchecksumhook.h"
#include "validatechecksumheader.h"

#include "testutils.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QCryptographicHash>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>

using namespace SKV;

namespace {

// Serves a fixed number of bytes, then fails (or stalls) before its announced end.
class BrokenDevice : public QIODevice
{
public:
    // FailRead ends with -1, the error value of QIODevice; StallRead ends with 0 bytes, which a
    // careless loop could retry for ever.
    enum Mode { FailRead, StallRead };
    BrokenDevice(Mode mode) : _mode(mode) { }
    bool isSequential() const override { return false; }
    // Far more than the 1024 bytes readData() hands out, so a reader can tell that the data
    // stopped short. The size counts because the device is not sequential.
    qint64 size() const override { return 4 * 1024 * 1024; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (_served >= 1024)
            return _mode == FailRead ? -1 : 0;
        // Caps the total at 1024 bytes whatever the request size: reads of 1000 bytes get 1000,
        // then 24, then the failure.
        const qint64 n = qMin<qint64>(maxSize, 1024 - _served);
        memset(data, 'x', static_cast<size_t>(n));
        _served += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    Mode _mode;
    qint64 _served = 0;
};

// A buffer whose reads wait for the test's go-ahead, so the test can see where and when
// the computation runs.
class GatedBuffer : public QBuffer
{
public:
    // The three pointers belong to the test and must outlive the buffer, which may be read and
    // destroyed on another thread.
    GatedBuffer(const QByteArray &content, QSemaphore *gate, std::atomic<QThread *> *readerThread,
                std::atomic<bool> *destroyed)
        : _gate(gate), _readerThread(readerThread), _destroyed(destroyed)
    {
        setData(content);
    }
    // Lets the test see that whoever took over the device really freed it.
    ~GatedBuffer() override { *_destroyed = true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // Just the first read blocks. The thread is stored before the wait, since the test watches
        // for it to learn that the reader has arrived; the other way round, the test would wait
        // for a reader that is itself waiting for the gate.
        if (!*_readerThread) {
            *_readerThread = QThread::currentThread();
            _gate->acquire();
        }
        return QBuffer::readData(data, maxSize);
    }

private:
    QSemaphore *_gate;
    std::atomic<QThread *> *_readerThread;
    std::atomic<bool> *_destroyed;
};

// The buffer is returned unopened and the caller owns it; opening it is left to the job that
// receives it.
std::unique_ptr<QIODevice> bufferOf(const QByteArray &content)
{
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(content);
    return buffer;
}

} // namespace

// Covers the checksum code from the bottom up: digests computed directly, the header helpers, then
// ComputeChecksum and ValidateChecksumHeader, which work in the background and report by signal.
// For these the tests attach a QSignalSpy before start() and wait with QTRY macros. BrokenDevice
// supplies read errors, and GatedBuffer holds a computation still so that a test can act in the
// middle of it. An empty result is how the direct calls report failure.
class TestChecksums : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void digests_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("digest");
        QTest::newRow("MD5 empty") << QByteArray("MD5") << QByteArray() << QByteArray("d41d8cd98f00b204e9800998ecf8427e");
        QTest::newRow("MD5 abc") << QByteArray("MD5") << QByteArray("abc") << QByteArray("900150983cd24fb0d6963f7d28e17f72");
        QTest::newRow("SHA1 empty") << QByteArray("SHA1") << QByteArray()
                                    << QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709");
        QTest::newRow("SHA1 abc") << QByteArray("SHA1") << QByteArray("abc")
                                  << QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d");
        QTest::newRow("SHA256 empty") << QByteArray("SHA256") << QByteArray()
                                      << QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        QTest::newRow("SHA256 abc") << QByteArray("SHA256") << QByteArray("abc")
                                    << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        QTest::newRow("SHA3-256 empty") << QByteArray("SHA3-256") << QByteArray()
                                        << QByteArray("a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
        QTest::newRow("SHA3-256 abc") << QByteArray("SHA3-256") << QByteArray("abc")
                                      << QByteArray("3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
        // The other types have a digest for empty input, but Adler32 gives none. A caller sees the
        // same empty result as for an unknown type, which validate_data() relies on too.
        QTest::newRow("Adler32 empty has none") << QByteArray("Adler32") << QByteArray() << QByteArray();
        // Worked out: the low sum is 1 + 97 + 98 + 99 = 295 = 0x127, the high sum 98 + 196 + 295 =
        // 589 = 0x24d. The hex text has no leading zero, hence seven digits.
        QTest::newRow("Adler32 abc") << QByteArray("Adler32") << QByteArray("abc") << QByteArray("24d0127");
        QTest::newRow("type case ignored") << QByteArray("ADLER32") << QByteArray("abc") << QByteArray("24d0127");
        QTest::newRow("lower-case md5") << QByteArray("md5") << QByteArray("abc")
                                        << QByteArray("900150983cd24fb0d6963f7d28e17f72");
        QTest::newRow("unknown type") << QByteArray("CRC32") << QByteArray("abc") << QByteArray();
        QTest::newRow("empty type") << QByteArray() << QByteArray("abc") << QByteArray();
    }
    void digests()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, digest);
        // QBuffer works on the array it is given and does not copy it, so input has to stay alive
        // and unchanged while the buffer is in use.
        QBuffer buffer(&input);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QCOMPARE(ComputeChecksum::computeNow(&buffer, type), digest);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        QVERIFY(Test::writeFile(path, input));
        // The path variant opens the file itself and must agree with the device variant in each
        // row, including those without a digest.
        QCOMPARE(ComputeChecksum::computeNowOnFile(path, type), digest);
    }

    void digestOfLargeFileStreams()
    {
        // Several buffer lengths with a ragged end, checked against a one-shot digest.
        QByteArray content(3 * 1024 * 1024 + 12345, Qt::Uninitialized);
        // The array starts uninitialised, so each byte is set. Neighbours differ: i = 1 gives 7919
        // >> 3 = 989, stored as its low byte 221, and i = 2 gives 1979, stored as 187.
        for (int i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>((static_cast<quint32>(i) * 7919u) >> 3); // unsigned: wraps, never overflows
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big"));
        QVERIFY(Test::writeFile(path, content));
        QCOMPARE(ComputeChecksum::computeNowOnFile(path, "SHA1"),
                 QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
        QCOMPARE(ComputeChecksum::computeNowOnFile(path, "SHA3-256"),
                 QCryptographicHash::hash(content, QCryptographicHash::Sha3_256).toHex());
    }

    // A read error must never yield a checksum of the data read so far, nor hang.
    void readErrorGivesNoChecksum_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<int>("mode");
        for (const char *type : { "Adler32", "MD5", "SHA1", "SHA256", "SHA3-256" }) {
            // The outer QByteArray makes a real array of the joined name. It lives until the end
            // of the statement, so the pointer from constData() is still valid inside newRow().
            QTest::newRow(QByteArray(type + QByteArrayLiteral(" fails")).constData()) << QByteArray(type) << int(BrokenDevice::FailRead);
            QTest::newRow(QByteArray(type + QByteArrayLiteral(" stalls")).constData()) << QByteArray(type) << int(BrokenDevice::StallRead);
        }
    }
    void readErrorGivesNoChecksum()
    {
        QFETCH(QByteArray, type);
        // The mode travels as an int, which needs no metatype declaration to be a test column.
        QFETCH(int, mode);
        BrokenDevice device(static_cast<BrokenDevice::Mode>(mode));
        QVERIFY(device.open(QIODevice::ReadOnly));
        // The first 1024 bytes were read without trouble, so a digest could have been formed; the
        // result must be empty all the same.
        QCOMPARE(ComputeChecksum::computeNow(&device, type), QByteArray());
    }

    void missingFile()
    {
        QCOMPARE(ComputeChecksum::computeNowOnFile(QStringLiteral("/nonexistent/file"), "SHA1"), QByteArray());
    }

    void findBestChecksum_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QByteArray>("best");
        // SHA1 wins although MD5 stands first, so the strength of the type decides and not its
        // place in the list.
        QTest::newRow("preference over order") << QByteArray("MD5:abc SHA1:def ADLER32:123") << QByteArray("SHA1:def");
        QTest::newRow("sha3 first") << QByteArray("ADLER32:1 SHA256:2 SHA3-256:3") << QByteArray("SHA3-256:3");
        // The type is recognised in lower case and returned as written, and the "<" ends the value
        // without becoming part of it.
        QTest::newRow("case kept, ends at <") << QByteArray("sha256:aa<") << QByteArray("sha256:aa");
        QTest::newRow("md5 over adler") << QByteArray("Adler32:1 md5:2") << QByteArray("md5:2");
        QTest::newRow("to end") << QByteArray("ADLER32:0a1b") << QByteArray("ADLER32:0a1b");
        QTest::newRow("unknown") << QByteArray("CRC:1") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void findBestChecksum()
    {
        QFETCH(QByteArray, list);
        QFETCH(QByteArray, best);
        // The qualifier is needed: inside the class the plain name finds this test slot, which
        // hides the function under test.
        QCOMPARE(SKV::findBestChecksum(list), best);
    }

    void headers()
    {
        QCOMPARE(makeChecksumHeader("SHA1", "abc"), QByteArray("SHA1:abc"));
        // With either half missing no header is built, so a failed computation cannot turn into a
        // header such as "SHA1:".
        QCOMPARE(makeChecksumHeader("SHA1", QByteArray()), QByteArray());
        QCOMPARE(makeChecksumHeader(QByteArray(), "abc"), QByteArray());

        QByteArray type = "old", value = "old";
        // Without a colon parsing fails and the type keeps its old content, so a caller must look
        // at the return value before using it.
        QVERIFY(!parseChecksumHeader("SHA1", &type, &value));
        QCOMPARE(type, QByteArray("old"));
        // The split is at the first colon; later ones belong to the value.
        QVERIFY(parseChecksumHeader("SHA1:a:b", &type, &value));
        QCOMPARE(type, QByteArray("SHA1"));
        QCOMPARE(value, QByteArray("a:b"));
        // An empty header counts as parsed and clears both outputs, unlike the malformed one
        // above. This is what lets the validator accept a file that came without a checksum.
        QVERIFY(parseChecksumHeader(QByteArray(), &type, &value));
        QVERIFY(type.isEmpty() && value.isEmpty());
        QCOMPARE(parseChecksumHeaderType("MD5:x"), QByteArray("MD5"));
        QCOMPARE(parseChecksumHeaderType("MD5"), QByteArray());
    }

    void validate_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("reason");
        // True where the outcome is known from the header alone, so that the signal comes during
        // start() itself.
        QTest::addColumn<bool>("immediate");
        // Stored as an int because the type streamed into a row must match the type of its column.
        const int ok = ValidateChecksumHeader::Success;
        QTest::newRow("empty header") << QByteArray("abc") << QByteArray() << ok << true;
        QTest::newRow("malformed") << QByteArray("abc") << QByteArray("SHA1") << int(ValidateChecksumHeader::ChecksumHeaderMalformed) << true;
        QTest::newRow("unknown type") << QByteArray("abc") << QByteArray("CRC32:1234") << int(ValidateChecksumHeader::ChecksumTypeUnknown) << false;
        // The colon is there, so the header parses, and the empty type is noticed only when the
        // checksum is to be computed. That is why it is neither immediate nor malformed.
        QTest::newRow("empty type") << QByteArray("abc") << QByteArray(":1234") << int(ValidateChecksumHeader::ChecksumTypeUnknown) << false;
        // Adler32 is a known type, but it yields nothing for empty content, and an empty result is
        // reported as an unknown type.
        QTest::newRow("empty file, Adler32") << QByteArray() << QByteArray("Adler32:1") << int(ValidateChecksumHeader::ChecksumTypeUnknown) << false;
        // The content "abd" sums to 24e0128 instead of the 24d0127 of "abc".
        QTest::newRow("mismatch") << QByteArray("abd") << QByteArray("Adler32:24d0127") << int(ValidateChecksumHeader::ChecksumMismatch) << false;
        QTest::newRow("good") << QByteArray("abc") << QByteArray("Adler32:24d0127") << ok << false;
        // Hex digits are compared without regard to case: the header is in upper case, the
        // computed digest in lower case.
        QTest::newRow("good, other case") << QByteArray("abc") << QByteArray("md5:900150983CD24FB0D6963F7D28E17F72") << ok << false;
        QTest::newRow("good, empty file") << QByteArray() << QByteArray("SHA1:da39a3ee5e6b4b0d3255bfef95601890afd80709") << ok << false;
    }
    void validate()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, header);
        QFETCH(int, reason);
        QFETCH(bool, immediate);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        QVERIFY(Test::writeFile(path, content));

        // Both start() overloads must behave alike. Each pass has its own validator and spies, so
        // the counts begin at zero.
        for (const bool onFile : { true, false }) {
            ValidateChecksumHeader validator;
            QSignalSpy validated(&validator, &ValidateChecksumHeader::validated);
            QSignalSpy failed(&validator, &ValidateChecksumHeader::validationFailed);
            if (onFile)
                validator.start(path, header);
            else
                validator.start(bufferOf(content), header);
            // Checked before the event loop gets to run; once the QTRY below has spun it, a late
            // signal could no longer be told from an immediate one.
            if (immediate)
                QCOMPARE(validated.size() + failed.size(), 1);
            QTRY_COMPARE(validated.size() + failed.size(), 1);
            // One more round of events gives a second, unwanted signal the chance to arrive before
            // the count is checked again.
            QCoreApplication::processEvents();
            QCOMPARE(validated.size() + failed.size(), 1);
            if (reason == ValidateChecksumHeader::Success) {
                QCOMPARE(validated.size(), 1);
                continue;
            }
            QCOMPARE(failed.size(), 1);
            const QVariantList args = failed.first();
            QVERIFY(!args.at(0).toString().isEmpty());
            // The signal's arguments are the message, the computed type, the computed checksum and
            // the reason. The next two checks tie the middle ones to the validator's getters, also
            // where both are empty.
            QCOMPARE(int(args.at(3).value<ValidateChecksumHeader::FailureReason>()), reason);
            QCOMPARE(args.at(1).toByteArray(), validator.calculatedChecksumType());
            QCOMPARE(args.at(2).toByteArray(), validator.calculatedChecksum());
        }
    }

    void validateMismatchReportsCalculatedValue()
    {
        ValidateChecksumHeader validator;
        QSignalSpy failed(&validator, &ValidateChecksumHeader::validationFailed);
        validator.start(bufferOf("abc"), "SHA1:0000");
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(1).toByteArray(), QByteArray("SHA1"));
        QCOMPARE(failed.first().at(2).toByteArray(), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
        // The message puts the expected value from the header first and the computed one second.
        QVERIFY(failed.first().at(0).toString().contains(QStringLiteral("\"0000\" != \"a9993e")));
    }

    // The computation runs on a pool thread while the event loop goes on, and reports once.
    void computeRunsOnWorkerThread()
    {
        // Starts with no permits, so the first read blocks until release(). These three objects
        // are declared before the job and are thus destroyed after it.
        QSemaphore gate;
        std::atomic<QThread *> readerThread { nullptr };
        std::atomic<bool> destroyed { false };
        ComputeChecksum job;
        job.setChecksumType("Adler32");
        QSignalSpy done(&job, &ComputeChecksum::done);
        job.start(std::make_unique<GatedBuffer>(QByteArray("abc"), &gate, &readerThread, &destroyed));

        // From here on the worker is inside its first read, which makes the checks that follow
        // independent of timing.
        QTRY_VERIFY(readerThread.load() != nullptr);
        QVERIFY(readerThread.load() != QThread::currentThread());
        bool ticked = false;
        QTimer::singleShot(0, this, [&] { ticked = true; });
        QTRY_VERIFY(ticked); // the event loop runs while the reader is held
        // Data is still being held back, so a signal at this point could not rest on a finished
        // computation.
        QCOMPARE(done.size(), 0);

        gate.release();
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(done.first().at(0).toByteArray(), QByteArray("Adler32"));
        QCOMPARE(done.first().at(1).toByteArray(), QByteArray("24d0127"));
        // Waited for separately, so the test does not depend on whether the device is freed before
        // or after the signal.
        QTRY_VERIFY(destroyed.load());
        // Delivers anything still queued, so that a repeated signal would show up in the count.
        QCoreApplication::processEvents();
        QCOMPARE(done.size(), 1);
    }

    void computeOnFileAndFailures()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        QVERIFY(Test::writeFile(path, "abc"));
        ComputeChecksum job;
        job.setChecksumType("SHA256");
        QSignalSpy done(&job, &ComputeChecksum::done);
        job.start(path);
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(done.first().at(1).toByteArray(),
                 QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

        // Unreadable file and unknown type both end in an empty pair.
        job.start(dir.filePath(QStringLiteral("missing")));
        QTRY_COMPARE(done.size(), 2);
        QCOMPARE(done.at(1), QVariantList({ QByteArray(), QByteArray() }));
        job.setChecksumType("CRC32");
        job.start(path);
        QTRY_COMPARE(done.size(), 3);
        QCOMPARE(done.at(2), QVariantList({ QByteArray(), QByteArray() }));
    }

    void destroyedJobFreesDeviceSilently()
    {
        QSemaphore gate;
        std::atomic<QThread *> readerThread { nullptr };
        std::atomic<bool> destroyed { false };
        auto job = std::make_unique<ComputeChecksum>();
        job->setChecksumType("MD5");
        QSignalSpy done(job.get(), &ComputeChecksum::done);
        job->start(std::make_unique<GatedBuffer>(QByteArray("abc"), &gate, &readerThread, &destroyed));
        QTRY_VERIFY(readerThread.load() != nullptr);
        // The job goes while the worker is stuck in its read. Since the gate opens only
        // afterwards, a destructor that waited for the worker would hang here.
        job.reset();
        gate.release();
        // With the job gone, the device still has to be freed once the read ends, and done must
        // stay silent. The spy outlives the object it watches and keeps its count.
        QTRY_VERIFY(destroyed.load());
        QCOMPARE(done.size(), 0);
    }

    // A device handed over with a parent still has exactly one owner afterwards.
    void parentedDeviceIsTakenOver()
    {
        auto parent = std::make_unique<QObject>();
        // The buffer now has two owners, the unique_ptr and the QObject parent. Unless start()
        // cuts the tie to the parent, both would delete it.
        auto buffer = std::make_unique<QBuffer>(parent.get());
        buffer->setData("abc");
        std::atomic<bool> gone { false };
        // The lambda runs in whichever thread destroys the buffer, which is why the flag is
        // atomic.
        QObject::connect(buffer.get(), &QObject::destroyed, [&gone] { gone = true; });
        ComputeChecksum job;
        job.setChecksumType("Adler32");
        QSignalSpy done(&job, &ComputeChecksum::done);
        // The message is expected as well as silenced: QTest fails the test if it does not appear.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^ASSERT: ")));
        job.start(std::move(buffer));
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(done.first().at(1).toByteArray(), QByteArray("24d0127"));
        QTRY_VERIFY(gone.load());
        // The parent is destroyed last on purpose: if the buffer were still its child, it would be
        // deleted a second time here.
        parent.reset();
    }

    void fsWalkHook()
    {
        QTemporaryDir dir;
        // A name outside ASCII, as the hook takes the path as UTF-8 bytes and has to decode it
        // properly to find the file.
        const QString path = dir.filePath(QStringLiteral("ü"));
        QVERIFY(Test::writeFile(path, "abc"));
        // Only the type is taken from the given header. Its value "ffff" is ignored, and the
        // result carries the checksum of the file as it is now.
        QCOMPARE(FsWalkChecksumHook::hook(path.toUtf8(), "Adler32:ffff", nullptr), QByteArray("Adler32:24d0127"));
        QCOMPARE(FsWalkChecksumHook::hook(path.toUtf8(), "nocolon", nullptr), QByteArray());
        QCOMPARE(FsWalkChecksumHook::hook(path.toUtf8(), "CRC32:1", nullptr), QByteArray());
    }

    // Run with SKARVEL_DISABLE_CHECKSUM_COMPUTATIONS set (see the area file).
    void disabledComputations()
    {
        // A variable that is set but empty counts as unset here, so the test is skipped then too.
        if (qEnvironmentVariableIsEmpty("SKARVEL_DISABLE_CHECKSUM_COMPUTATIONS"))
            QSKIP("needs SKARVEL_DISABLE_CHECKSUM_COMPUTATIONS");
        ValidateChecksumHeader validator;
        QSignalSpy failed(&validator, &ValidateChecksumHeader::validationFailed);
        // The header is right for this content and passes in the "good" row of validate_data(), so
        // the failure can come only from the switched-off computation. It shows as an unknown type
        // because no checksum was produced.
        validator.start(bufferOf("abc"), "Adler32:24d0127");
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(3).value<ValidateChecksumHeader::FailureReason>(),
                 ValidateChecksumHeader::ChecksumTypeUnknown);
    }
};

QTEST_GUILESS_MAIN(TestChecksums)
#include "testchecksums.moc"
