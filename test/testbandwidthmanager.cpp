// SPDX-License-Identifier: GPL-2.0-or-later
#include "bandwidthmanager.h"
#include "bulkuploadbody.h"
#include "getfilejob.h"
#include "netfixture.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"
#include "uploaddevice.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

using namespace SKV;
using namespace SKV::Test;

namespace {
// A quota value no manager hands out, to see that none was given.
constexpr qint64 noQuota = -7;
}

class TestBandwidthManager : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    AccountPtr _account;
    QScopedPointer<SyncJournalDb> _journal;
    QScopedPointer<SkarvelPropagator> _propagator;
    QSet<QString> _blackList;
    std::vector<std::unique_ptr<QBuffer>> _devices;
    int _chunkFiles = 0;

    BandwidthManager *manager() { return _propagator->bandwidthManager(); }

    GETFileJob *newJob()
    {
        _devices.emplace_back(new QBuffer);
        _devices.back()->open(QIODevice::WriteOnly);
        auto job = new GETFileJob(_account, QStringLiteral("/f"), _devices.back().get(), {}, {}, 0, _propagator.data());
        job->giveBandwidthQuota(noQuota);
        // As a started download: it leaves the manager from its destructor while still whole.
        job->setBandwidthManager(manager());
        manager()->registerDownloadJob(job);
        return job;
    }

    void setDownloadLimit(int limit)
    {
        _propagator->_downloadLimit = limit;
        manager()->switchingTimerExpired();
    }

    void setUploadLimit(int limit)
    {
        _propagator->_uploadLimit = limit;
        manager()->switchingTimerExpired();
    }

    // A chunk of an upload: a window of a local file, opened for sending.
    std::unique_ptr<UploadDevice> openChunk(qint64 size)
    {
        const QString path = _dir.filePath(QStringLiteral("chunk%1.bin").arg(++_chunkFiles));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(int(size), 'c')) != size)
            return {};
        file.close();
        auto device = std::make_unique<UploadDevice>(path, 0, size, manager());
        if (!device->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return {};
        return device;
    }

    // The body of a bulk request of count files of size bytes each; its parts join the limit
    // when they are read, as the bulk upload makes them.
    std::unique_ptr<BulkUploadBody> openBulkBody(int count, qint64 size, std::vector<std::unique_ptr<UploadDevice>> &parts)
    {
        QVector<BulkUploadBody::Part> bodyParts;
        for (int i = 0; i < count; ++i) {
            const QString path = _dir.filePath(QStringLiteral("part%1.bin").arg(++_chunkFiles));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(int(size), 'p')) != size)
                return {};
            file.close();
            parts.push_back(std::make_unique<UploadDevice>(path, 0, size, manager(), UploadDevice::Registration::AtFirstRead));
            if (!parts.back()->open(QIODevice::ReadOnly))
                return {};
            bodyParts.append(BulkUploadBody::Part { {}, parts.back().get() });
        }
        auto body = std::make_unique<BulkUploadBody>(bodyParts);
        body->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        return body;
    }

    // Reads what the device hands out now, up to its end.
    static qint64 drain(QIODevice *device)
    {
        char buffer[16384];
        qint64 total = 0;
        for (qint64 got = 0; (got = device->read(buffer, sizeof buffer)) > 0;)
            total += got;
        return total;
    }

private Q_SLOTS:
    void init()
    {
        _account = Account::create();
        _account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:9")));
        _journal.reset(new SyncJournalDb(_dir.filePath(QStringLiteral(".sync_bw.db"))));
        _propagator.reset(new SkarvelPropagator(_account, _dir.path(), QStringLiteral("/"), _journal.data(), _blackList));
    }

    void cleanup()
    {
        _propagator.reset();
        _devices.clear();
        _journal.reset();
    }

    void testNoLimit()
    {
        GETFileJob *job = newJob();
        QVERIFY(!job->isBandwidthLimited());
        QVERIFY(!job->isChoked());
        manager()->absoluteLimitTimerExpired();
        manager()->relativeDownloadDelayTimerExpired();
        manager()->relativeDownloadMeasuringTimerExpired();
        QCOMPARE(job->bandwidthQuota(), noQuota);
    }

    void testAbsoluteLimitSharedEverySecond()
    {
        setDownloadLimit(100000);
        manager()->absoluteLimitTimerExpired(); // no job: nothing to do
        QList<GETFileJob *> jobs {newJob(), newJob(), newJob()};
        for (GETFileJob *job : jobs) {
            QVERIFY(job->isBandwidthLimited());
            QVERIFY(!job->isChoked());
        }
        manager()->absoluteLimitTimerExpired();
        for (GETFileJob *job : jobs)
            QCOMPARE(job->bandwidthQuota(), qint64(33333));

        delete jobs.takeLast();
        manager()->absoluteLimitTimerExpired();
        for (GETFileJob *job : jobs)
            QCOMPARE(job->bandwidthQuota(), qint64(50000));
    }

    // Chunks go one after another, each through a device of its own: a chunk that starts within
    // a round sends on what the round has left, instead of waiting for the next round.
    void testAbsoluteUploadRoundCarriesOverToTheNextChunk()
    {
        setUploadLimit(10000);
        auto first = openChunk(3000);
        QVERIFY(first);
        QCOMPARE(first->bandwidthQuota(), qint64(10000));
        QCOMPARE(drain(first.get()), qint64(3000));
        QVERIFY(first->atEnd());
        drain(first.get()); // the read past the end gives the rest back

        auto second = openChunk(9000);
        QCOMPARE(second->bandwidthQuota(), qint64(7000));
        QCOMPARE(drain(second.get()), qint64(7000));
        QVERIFY(!second->atEnd());

        // The next round gives the whole limit again, not more.
        manager()->absoluteLimitTimerExpired();
        QCOMPARE(second->bandwidthQuota(), qint64(10000));
        QCOMPARE(drain(second.get()), qint64(2000));
    }

    // What one transfer leaves is shared by those still running; a round never gives out more
    // than its limit.
    void testAbsoluteUploadRoundSharesWhatIsLeft()
    {
        setUploadLimit(10000);
        auto small = openChunk(1000);
        auto large = openChunk(20000);
        QCOMPARE(small->bandwidthQuota(), qint64(10000));
        QCOMPARE(large->bandwidthQuota(), qint64(0));
        manager()->absoluteLimitTimerExpired();
        QCOMPARE(small->bandwidthQuota(), qint64(5000));
        QCOMPARE(large->bandwidthQuota(), qint64(5000));

        QCOMPARE(drain(small.get()), qint64(1000));
        drain(small.get());
        QCOMPARE(large->bandwidthQuota(), qint64(9000));
        QCOMPARE(drain(large.get()), qint64(9000));

        small.reset();
        large.reset();
        auto late = openChunk(1000);
        QCOMPARE(late->bandwidthQuota(), qint64(0));
    }

    // The parts of one bulk request take one place among the transfers: under a relative limit
    // the request waits for one measuring turn, not one per file, and under an absolute limit
    // it sends a round's worth in each round however small its files.
    void testBulkPartsShareOnePlace_data()
    {
        QTest::addColumn<int>("limit");
        QTest::newRow("relative") << -75;
        QTest::newRow("absolute") << 100000;
    }

    void testBulkPartsShareOnePlace()
    {
        QFETCH(int, limit);
        setUploadLimit(limit);
        auto other = openChunk(1000000); // a PUT running beside it
        QVERIFY(other);
        std::vector<std::unique_ptr<UploadDevice>> parts;
        constexpr int count = 40;
        constexpr qint64 size = 20000;
        auto body = openBulkBody(count, size, parts);
        QVERIFY(body);

        // Turns of the limiter until the body is sent, each followed by what the network layer reads.
        int turns = 0;
        qint64 sent = drain(body.get());
        while (!body->atEnd() && turns < 100) {
            ++turns;
            if (limit < 0) {
                manager()->relativeUploadDelayTimerExpired(); // a measuring phase
                sent += drain(body.get());
                manager()->relativeUploadMeasuringTimerExpired(); // a delay phase
            } else {
                manager()->absoluteLimitTimerExpired();
            }
            sent += drain(body.get());
            drain(other.get());
        }
        QCOMPARE(sent, body->size());
        // Relative: the PUT's turn, then the request's. Absolute: half of each round, for 800 kB.
        QVERIFY2(turns <= (limit < 0 ? 2 : count * size * 2 / limit + 1), qPrintable(QString::number(turns)));

        // Sent, the request leaves the limiter: the PUT has every round to itself again.
        if (limit > 0) {
            manager()->absoluteLimitTimerExpired();
            QCOMPARE(other->bandwidthQuota(), qint64(limit));
        }
    }

    // A request the network layer sends again rewinds its body: every part is read again under
    // the limit, also those that were sent and closed.
    void testRewoundBulkBodyIsSentAgain_data()
    {
        QTest::addColumn<int>("limit");
        QTest::newRow("relative") << -75;
        QTest::newRow("absolute") << 100000;
    }

    void testRewoundBulkBodyIsSentAgain()
    {
        QFETCH(int, limit);
        setUploadLimit(limit);
        std::vector<std::unique_ptr<UploadDevice>> parts;
        auto body = openBulkBody(3, 10000, parts);
        QVERIFY(body);
        // Reads up to most bytes of the body, giving the limiter a turn whenever it holds back.
        const auto send = [&](qint64 most) {
            qint64 sent = 0;
            char buffer[4096];
            for (int turn = 0; turn < 10 && sent < most && !body->atEnd(); ++turn) {
                for (qint64 got = 0; sent < most && (got = body->read(buffer, qMin<qint64>(sizeof buffer, most - sent))) > 0;)
                    sent += got;
                if (limit < 0)
                    manager()->relativeUploadDelayTimerExpired();
                else
                    manager()->absoluteLimitTimerExpired();
            }
            return sent;
        };
        QCOMPARE(send(body->size()), body->size());
        QVERIFY(body->seek(0));
        QCOMPARE(send(body->size()), body->size());
        // Rewound within its second part: that part gives the request's place back to the first.
        QVERIFY(body->seek(0));
        QCOMPARE(send(15000), qint64(15000));
        QVERIFY(body->seek(0));
        QCOMPARE(send(body->size()), body->size());
    }

    void testLimitChangeReleasesTransfers()
    {
        setDownloadLimit(100000);
        GETFileJob *job = newJob();
        QVERIFY(job->isBandwidthLimited());
        setDownloadLimit(0);
        QVERIFY(!job->isBandwidthLimited());
        QVERIFY(!job->isChoked());
        setDownloadLimit(-75);
        QVERIFY(job->isBandwidthLimited());
        QVERIFY(job->isChoked());
    }

    void testRelativeCycle()
    {
        setDownloadLimit(-75);
        GETFileJob *first = newJob();
        GETFileJob *second = newJob();

        // Measuring, from the start of the run: the first job runs alone at full speed.
        manager()->relativeDownloadDelayTimerExpired();
        QVERIFY(!first->isBandwidthLimited() && !first->isChoked());
        QVERIFY(second->isBandwidthLimited() && second->isChoked());

        _devices[0]->write(QByteArray(100000, 'x'));
        manager()->relativeDownloadMeasuringTimerExpired();
        // 75 % of 100000, less the slack of 20480, shared by two jobs, plus one.
        for (GETFileJob *job : {first, second}) {
            QVERIFY(job->isBandwidthLimited());
            QVERIFY(!job->isChoked());
            QCOMPARE(job->bandwidthQuota(), qint64(27261));
        }

        // The next measuring phase takes the second job.
        manager()->relativeDownloadDelayTimerExpired();
        QVERIFY(first->isChoked());
        QVERIFY(!second->isChoked());
    }

    // A download that ends within its measuring phase (a small file) hands the rest of the
    // phase to the next one, which runs at once: otherwise each small file waits a whole cycle.
    void testMeasuredJobDestroyed()
    {
        setDownloadLimit(-50);
        GETFileJob *first = newJob();
        GETFileJob *second = newJob();
        GETFileJob *third = newJob();
        manager()->relativeDownloadDelayTimerExpired();
        delete first;
        QVERIFY(!second->isChoked() && !second->isBandwidthLimited());
        QVERIFY(third->isChoked());

        _devices[1]->write(QByteArray(100000, 'x'));
        manager()->relativeDownloadMeasuringTimerExpired();
        // 50 % of 100000, less the slack of 20480, shared by two jobs, plus one.
        for (GETFileJob *job : {second, third}) {
            QVERIFY(!job->isChoked());
            QCOMPARE(job->bandwidthQuota(), qint64(14761));
        }

        // Every download of the phase ends: one that starts later in it takes the rest.
        manager()->relativeDownloadDelayTimerExpired();
        delete second;
        delete third;
        GETFileJob *late = newJob();
        QVERIFY(!late->isChoked() && !late->isBandwidthLimited());
    }

    // Small files under the automatic limit, six at a time as the propagator starts them: each
    // is measured at once, one after another, from the first of the run on, and all go without
    // a turn of the limiter's timers. Counting turns, not time, says the same on any machine.
    void testSmallTransfersNeedNoLimiterTurn_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("downloads") << false;
        QTest::newRow("uploads") << true;
    }

    void testSmallTransfersNeedNoLimiterTurn()
    {
        QFETCH(bool, upload);
        constexpr int files = 40;
        constexpr int parallel = 6;
        constexpr qint64 fileBytes = 20000;
        if (upload)
            setUploadLimit(-75);
        else
            setDownloadLimit(-75);
        std::vector<std::unique_ptr<UploadDevice>> uploads;
        std::vector<std::pair<GETFileJob *, QBuffer *>> downloads;
        int started = 0;
        const auto startOne = [&] {
            ++started;
            if (upload) {
                uploads.push_back(openChunk(fileBytes));
                return;
            }
            GETFileJob *job = newJob();
            downloads.emplace_back(job, _devices.back().get());
        };
        while (started < parallel)
            startOne();
        int done = 0;
        while (done < files) {
            // The one transfer the limiter lets run moves its file and ends.
            const auto runs = [](auto *transfer) { return !transfer->isChoked(); };
            if (upload) {
                const auto it = std::find_if(uploads.begin(), uploads.end(), [&](const auto &d) { return runs(d.get()); });
                QVERIFY2(it != uploads.end(), qPrintable(QStringLiteral("waiting after %1 files").arg(done)));
                QCOMPARE(drain(it->get()), fileBytes);
                uploads.erase(it);
            } else {
                const auto it = std::find_if(downloads.begin(), downloads.end(), [&](const auto &d) { return runs(d.first); });
                QVERIFY2(it != downloads.end(), qPrintable(QStringLiteral("waiting after %1 files").arg(done)));
                it->second->write(QByteArray(int(fileBytes), 'd'));
                delete it->first;
                downloads.erase(it);
            }
            ++done;
            if (started < files)
                startOne();
        }
    }

    // A measuring phase handed from transfer to transfer measures all of them: the quota of the
    // delay phase comes from the whole phase's bytes, not the last transfer's.
    void testQuotaAfterHandOverCountsTheWholePhase()
    {
        setDownloadLimit(-50);
        GETFileJob *first = newJob();
        GETFileJob *second = newJob();
        manager()->relativeDownloadDelayTimerExpired();
        QVERIFY(!first->isChoked());
        QVERIFY(second->isChoked());
        _devices[0]->write(QByteArray(60000, 'x'));
        delete first;
        QVERIFY(!second->isChoked());
        _devices[1]->write(QByteArray(40000, 'x'));
        manager()->relativeDownloadMeasuringTimerExpired();
        // 50 % of 100000, less the slack of 20480, plus one.
        QVERIFY(!second->isChoked());
        QCOMPARE(second->bandwidthQuota(), qint64(29521));
    }

    // The same for uploads: a single upload that ends within its measuring phase.
    void testMeasuredUploadDestroyed()
    {
        setUploadLimit(-50);
        std::unique_ptr<UploadDevice> first = openChunk(1000);
        std::unique_ptr<UploadDevice> second = openChunk(1000);
        QVERIFY(first && second);
        manager()->relativeUploadDelayTimerExpired();
        QVERIFY(!first->isChoked());
        QVERIFY(second->isChoked());
        first.reset();
        QVERIFY(!second->isChoked() && !second->isBandwidthLimited());

        // Every upload of the phase ends: one that starts later in it takes the rest.
        second.reset();
        std::unique_ptr<UploadDevice> late = openChunk(1000);
        QVERIFY(late);
        QVERIFY(!late->isChoked() && !late->isBandwidthLimited());
    }

    void testRelativeDelay_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<qint64>("delay");
        QTest::newRow("75%") << -75 << qint64(3333);
        QTest::newRow("50%") << -50 << qint64(6000);
        QTest::newRow("below 10% clamps") << -5 << qint64(38000);
        QTest::newRow("above 90% clamps") << -95 << qint64(2444);
    }

    void testRelativeDelay()
    {
        QFETCH(int, limit);
        QFETCH(qint64, delay);
        QCOMPARE(BandwidthManager::relativeDelayPhaseMsec(limit), delay);
    }
};

QTEST_GUILESS_MAIN(TestBandwidthManager)
#include "testbandwidthmanager.moc"
