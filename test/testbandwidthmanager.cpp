// SPDX-License-Identifier: GPL-2.0-or-later
#include "bandwidthmanager.h"
#include "getfilejob.h"
#include "netfixture.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>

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

    BandwidthManager *manager() { return _propagator->bandwidthManager(); }

    GETFileJob *newJob()
    {
        _devices.emplace_back(new QBuffer);
        _devices.back()->open(QIODevice::WriteOnly);
        auto job = new GETFileJob(_account, QStringLiteral("/f"), _devices.back().get(), {}, {}, 0, _propagator.data());
        job->giveBandwidthQuota(noQuota);
        manager()->registerDownloadJob(job);
        return job;
    }

    void setDownloadLimit(int limit)
    {
        _propagator->_downloadLimit = limit;
        manager()->switchingTimerExpired();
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
        QVERIFY(first->isChoked() && second->isChoked());

        // Measuring: the first job runs alone at full speed.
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

    void testMeasuredJobDestroyed()
    {
        setDownloadLimit(-50);
        GETFileJob *first = newJob();
        GETFileJob *second = newJob();
        manager()->relativeDownloadDelayTimerExpired();
        delete first;
        manager()->relativeDownloadMeasuringTimerExpired();
        QCOMPARE(second->bandwidthQuota(), noQuota);
        QVERIFY(second->isChoked());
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
