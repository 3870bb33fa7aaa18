// SPDX-License-Identifier: GPL-2.0-or-later
// Requests made while every connection is reset as it opens (a proxy restarting) end soon after
// the storm instead of waiting out the job time-out, and the account's next requests go through.
// A request whose connection stays silent while the server answers others ends after a bounded
// silence; one the server may take long to carry out, or one to a server that answers nothing,
// keeps its job's time-out.
#include "getfilejob.h"
#include "netfixture.h"
#include "silentrequestguard.h"
#include "shortsilence.h"
#include "simplenetworkjob.h"
#include "slowanswermemory.h"
#include "stalledrequestguard.h"

#include <QBuffer>
#include <QScopeGuard>
#include <QSet>
#include <QTest>

#include <memory>

using namespace SKV;
using namespace SKV::Test;

namespace {
constexpr int quietMsec = 300;
} // namespace

class TestStalledRequestGuard : public QObject
{
    Q_OBJECT

    TestServer _server;

    QUrl fileUrl() const
    {
        QUrl url = _server.url();
        url.setPath(_server.davPath(QStringLiteral("alice")) + QStringLiteral("a.txt"));
        return url;
    }

    QString davPath(const QString &name) const { return _server.davPath(QStringLiteral("alice")) + name; }

    // Resets every connection until the guard goes, also when a check fails meanwhile: the rows
    // after it get a server that answers.
    auto resettingConnections()
    {
        _server.setResetConnections(true);
        return qScopeGuard([this] { _server.setResetConnections(false); });
    }

    // A request's failure in a storm can take long on a loaded machine.
    static constexpr int stormFailureMsec = 30000;

    int probeCount() const { return _server.requests("GET", QStringLiteral("/status.php")).size(); }

    // One request the way the program sends it; the flag turns true when its job has reported.
    SimpleNetworkJob *sendSimple(const AccountPtr &account, const QByteArray &verb, const QString &path,
                                 const std::shared_ptr<bool> &done)
    {
        QUrl url = _server.url();
        url.setPath(davPath(path));
        auto job = new SimpleNetworkJob(account);
        connect(job, &SimpleNetworkJob::finishedSignal, this, [done] { *done = true; });
        job->startRequest(verb, url);
        return job;
    }

    void send(const AccountPtr &account, bool transfer, const QByteArray &verb, const std::shared_ptr<bool> &done)
    {
        if (transfer) {
            auto body = new QBuffer(this);
            body->open(QIODevice::WriteOnly);
            auto job = new GETFileJob(account, fileUrl(), body, {}, {}, 0);
            connect(job, &GETFileJob::finishedSignal, body, [done, body] {
                *done = true;
                body->deleteLater();
            });
            job->start();
            return;
        }
        auto job = new SimpleNetworkJob(account);
        connect(job, &SimpleNetworkJob::finishedSignal, this, [done] { *done = true; });
        job->startRequest(verb, fileUrl());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startServer(_server));
        FileTree::Error error = FileTree::Error::None;
        QVERIFY(_server.tree(QStringLiteral("alice"))->writeFile(QStringLiteral("a.txt"), "alpha", 1700000000, &error));
    }

    void init()
    {
        _server.setResetConnections(false);
        _server.clearFaults();
        _server.releaseHeldReplies();
    }

    void requestsOfAStormEndSoonAfterIt_data()
    {
        QTest::addColumn<bool>("transfer");
        QTest::addColumn<int>("perBurst");
        QTest::newRow("GET and MKCOL on the main manager") << false << 6;
        // Spread over three managers: as dense a storm for each of them as for the main one.
        QTest::newRow("file bodies on the transfer managers") << true << 18;
    }

    void requestsOfAStormEndSoonAfterIt()
    {
        QFETCH(bool, transfer);
        QFETCH(int, perBurst);
        const int quiet = StalledRequestGuard::quietMsec;
        StalledRequestGuard::quietMsec = quietMsec;
        const auto restore = qScopeGuard([quiet] { StalledRequestGuard::quietMsec = quiet; });
        AccountPtr account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
        // Kept-alive connections first, as a running sync has them.
        QVector<std::shared_ptr<bool>> warm;
        for (int i = 0; i < 6; ++i) {
            warm.append(std::make_shared<bool>(false));
            send(account, transfer, "GET", warm.last());
        }
        QTRY_VERIFY(std::all_of(warm.cbegin(), warm.cend(), [](const auto &done) { return *done; }));
        // Some requests are on their way when the proxy goes down, as in a busy run.
        _server.addFault(ServerFault::on("GET", fileUrl().path()).deliver(ReplyDelivery::Mode::Hold).hits(3));
        QVector<std::shared_ptr<bool>> cut;
        for (int i = 0; i < 3; ++i) {
            cut.append(std::make_shared<bool>(false));
            send(account, transfer, "GET", cut.last());
        }
        QTRY_COMPARE(_server.heldReplyCount(), 3);

        // A dense storm: Qt's connection keeps some of these for good, whatever the job time-out.
        QVector<std::shared_ptr<bool>> stormy;
        {
            const auto storm = resettingConnections();
            for (int burst = 0; burst < 25; ++burst) {
                for (int i = 0; i < perBurst; ++i) {
                    stormy.append(std::make_shared<bool>(false));
                    send(account, transfer, i % 3 == 2 ? "MKCOL" : "GET", stormy.last());
                }
                QTest::qWait(20);
            }
        }
        QVERIFY(_server.resetConnectionCount() > 0);
        const auto ended = [&stormy] { return int(std::count_if(stormy.cbegin(), stormy.cend(), [](const auto &done) { return *done; })); };
        stormy += cut;
        QTRY_VERIFY2_WITH_TIMEOUT(ended() == stormy.size(),
                                  qPrintable(QStringLiteral("%1 of %2 requests ended").arg(ended()).arg(stormy.size())), stormFailureMsec);

        _server.releaseHeldReplies(); // their connections are gone
        _server.clearRequests();
        auto after = std::make_shared<bool>(false);
        send(account, transfer, "GET", after);
        QTRY_VERIFY_WITH_TIMEOUT(*after, 5000);
        QCOMPARE(_server.requests("GET").size(), 1);
    }

    // The look after a failure finds nothing left, yet the manager answered nothing since: a
    // request made then is looked at too, for no later failure may come to start a look. Under
    // load a storm's requests can all have ended by that look while the manager stays stuck.
    // One request at a time: each goes to the same manager, also among the transfer managers.
    void requestAfterTheLastLookIsLookedAt_data()
    {
        QTest::addColumn<bool>("transfer");
        QTest::newRow("main manager") << false;
        QTest::newRow("file bodies on the transfer managers") << true;
    }

    void requestAfterTheLastLookIsLookedAt()
    {
        QFETCH(bool, transfer);
        const int quiet = StalledRequestGuard::quietMsec;
        StalledRequestGuard::quietMsec = 100;
        const auto restore = qScopeGuard([quiet] { StalledRequestGuard::quietMsec = quiet; });
        AccountPtr account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
        {
            const auto storm = resettingConnections();
            auto failed = std::make_shared<bool>(false);
            send(account, transfer, "GET", failed);
            QTRY_VERIFY_WITH_TIMEOUT(*failed, stormFailureMsec);
        }
        QTest::qWait(3 * StalledRequestGuard::quietMsec); // the look after the failure is over

        // Silent for good, as a request the manager never sends.
        _server.addFault(ServerFault::on("GET", fileUrl().path()).deliver(ReplyDelivery::Mode::NoReply).hits(1));
        auto silent = std::make_shared<bool>(false);
        send(account, transfer, "GET", silent);
        QTRY_VERIFY_WITH_TIMEOUT(*silent, 5000);

        auto after = std::make_shared<bool>(false);
        send(account, transfer, "GET", after);
        QTRY_VERIFY(*after);
    }

    // A request that has had no byte back for the bounded silence, while the server answered a
    // request sent after it (the guard's own probe, when nothing else is asked), has lost its
    // connection: it ends as its time-out would end it. One made after a reset storm, once the
    // manager answered again, is no different. A server that answers nothing leaves it.
    void silentRequestEndsOnceTheServerAnswersOthers_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<bool>("afterStorm");
        QTest::newRow("GET") << QByteArray("GET") << false;
        QTest::newRow("MKCOL after a reset storm") << QByteArray("MKCOL") << true;
    }

    void silentRequestEndsOnceTheServerAnswersOthers()
    {
        QFETCH(QByteArray, verb);
        QFETCH(bool, afterStorm);
        const ShortSilence silence(100);
        _server.clearRequests();
        AccountPtr account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
        if (afterStorm) {
            {
                const auto storm = resettingConnections();
                auto failed = std::make_shared<bool>(false);
                send(account, false, "GET", failed);
                QTRY_VERIFY_WITH_TIMEOUT(*failed, stormFailureMsec);
            }
            auto answered = std::make_shared<bool>(false);
            send(account, false, "GET", answered);
            QTRY_VERIFY(*answered);
        }
        _server.addFault(ServerFault::on(verb, fileUrl().path()).deliver(ReplyDelivery::Mode::NoReply).hits(1));
        auto silent = std::make_shared<bool>(false);
        SimpleNetworkJob *silentJob = sendSimple(account, verb, QStringLiteral("a.txt"), silent);
        QTRY_COMPARE(_server.requests(verb, fileUrl().path()).size(), 1);
        _server.addFault(ServerFault::on("*", QStringLiteral("/")).byPrefix().deliver(ReplyDelivery::Mode::NoReply));
        QTest::qWait(3 * SilentRequestGuard::silenceMsec);
        QVERIFY(!*silent); // the server answers nothing, not even the probe
        QVERIFY(probeCount() >= 1);

        _server.clearFaults();
        auto other = std::make_shared<bool>(false);
        send(account, false, "GET", other); // the connection check, or any other request
        QTRY_VERIFY(*other);
        QTRY_VERIFY_WITH_TIMEOUT(*silent, 5000);
        Q_UNUSED(silentJob)
    }

    // Nothing else is asked: the guard's own probe shows the server answering.
    void silentRequestEndsOnceTheServerAnswersTheProbe()
    {
        const ShortSilence silence(100);
        _server.clearRequests();
        AccountPtr account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
        _server.addFault(ServerFault::on("MKCOL", fileUrl().path()).deliver(ReplyDelivery::Mode::NoReply).hits(1));
        auto silent = std::make_shared<bool>(false);
        sendSimple(account, "MKCOL", QStringLiteral("a.txt"), silent);
        QTRY_VERIFY_WITH_TIMEOUT(*silent, 5000);
        QCOMPARE(_server.requests("GET", QStringLiteral("/status.php")).size(), 1);
    }

    // A server that answered nothing for longer than a probe's time-out answers again, while the
    // connection of the request it held stays dead: the probe goes on at its pace, each on a
    // connection of its own, and the first one answered ends the silent request.
    void probeGoesOnUntilTheServerAnswersAgain()
    {
        const ShortSilence silence(100);
        _server.clearRequests();
        AccountPtr account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
        _server.addFault(ServerFault::on("MKCOL", fileUrl().path()).deliver(ReplyDelivery::Mode::NoReply));
        _server.addFault(ServerFault::on("*", QStringLiteral("/")).byPrefix().deliver(ReplyDelivery::Mode::NoReply));
        auto silent = std::make_shared<bool>(false);
        sendSimple(account, "MKCOL", QStringLiteral("a.txt"), silent);
        QTRY_VERIFY(probeCount() >= 3);
        QVERIFY(!*silent);

        _server.clearFaults();
        _server.addFault(ServerFault::on("MKCOL", fileUrl().path()).deliver(ReplyDelivery::Mode::NoReply));
        QTRY_VERIFY_WITH_TIMEOUT(*silent, 10 * SilentRequestGuard::probeIntervalMsec);
        QSet<quint16> ports;
        for (const HttpRequest &probe : _server.requests("GET", QStringLiteral("/status.php")))
            ports.insert(probe.peerPort);
        QCOMPARE(ports.size(), probeCount());
    }

    // What the probe costs: over an hour of a request's silence (scaled down with the pace), one
    // probe each interval at most, and none once the request has ended.
    void probesOverAnHourOfSilence()
    {
        const ShortSilence silence(20);
        const int hour = 120 * SilentRequestGuard::probeIntervalMsec; // 30 s pace: 120 an hour
        _server.clearRequests();
        AccountPtr account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
        _server.addFault(ServerFault::on("*", QStringLiteral("/")).byPrefix().deliver(ReplyDelivery::Mode::NoReply));
        auto silent = std::make_shared<bool>(false);
        SimpleNetworkJob *job = sendSimple(account, "MKCOL", QStringLiteral("a.txt"), silent);
        job->setTimeout(hour + SilentRequestGuard::silenceMsec);
        QTRY_VERIFY_WITH_TIMEOUT(*silent, 3 * hour);
        QTest::qWait(2 * SilentRequestGuard::probeIntervalMsec); // a probe on its way when it ended
        const int probes = probeCount();
        qInfo() << "probes over an hour of silence:" << probes;
        QVERIFY2(probes >= 2 && probes <= 121, qPrintable(QString::number(probes)));
        QTest::qWait(5 * SilentRequestGuard::probeIntervalMsec);
        QCOMPARE(probeCount(), probes);
    }

    // A cut for silence is a guess. The same request sent again waits its job's full time-out; an
    // answer that came after the silence shows the server slow at that kind of request, which
    // keeps its full time-out for a while. Another kind is still cut as before.
    void lateAnswerKeepsTheFullTimeOutForItsKind()
    {
        const ShortSilence silence(100);
        const int remember = std::exchange(SlowAnswerMemory::rememberMsec, 3000);
        const auto restore = qScopeGuard([remember] { SlowAnswerMemory::rememberMsec = remember; });
        FileTree::Error error = FileTree::Error::None;
        QVERIFY(_server.tree(QStringLiteral("alice"))->writeFile(QStringLiteral("b.txt"), "beta", 1700000000, &error));
        AccountPtr account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
        // Late enough that the cut (a probe on a connection of its own, answered) comes first on
        // a loaded machine.
        const int late = 20 * SilentRequestGuard::silenceMsec;
        for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("b.txt")})
            _server.addFault(ServerFault::on("GET", davPath(name)).deliver(ReplyDelivery::Mode::Normal, late));
        _server.addFault(ServerFault::on("MKCOL", davPath(QStringLiteral("dir"))).deliver(ReplyDelivery::Mode::NoReply).hits(1));

        enum Outcome { Unfinished, Answered, Cut };
        const auto get = [&](const QString &name) {
            auto done = std::make_shared<bool>(false);
            SimpleNetworkJob *job = sendSimple(account, "GET", name, done);
            auto cut = std::make_shared<bool>(false);
            connect(job, &SimpleNetworkJob::finishedSignal, this,
                    [cut](QNetworkReply *reply) { *cut = SilentRequestGuard::wasCutForSilence(reply); });
            QTest::qWaitFor([done] { return *done; }, 10000);
            return !*done ? Unfinished : *cut ? Cut : Answered;
        };
        QCOMPARE(get(QStringLiteral("a.txt")), Cut); // a guess
        QCOMPARE(get(QStringLiteral("a.txt")), Answered); // its next try is answered late
        QCOMPARE(get(QStringLiteral("b.txt")), Answered); // the server is slow at GET

        auto mkcol = std::make_shared<bool>(false);
        sendSimple(account, "MKCOL", QStringLiteral("dir"), mkcol);
        QTRY_VERIFY_WITH_TIMEOUT(*mkcol, 5000);

        QTest::qWait(SlowAnswerMemory::rememberMsec);
        QCOMPARE(get(QStringLiteral("b.txt")), Cut);
    }

    // What the server may take long to carry out (moving or deleting a folder, assembling an
    // upload's chunks) keeps its job's time-out, however many other requests it answers.
    void requestTheServerMayTakeLongOverStays()
    {
        const ShortSilence silence(100);
        AccountPtr account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
        QUrl url = _server.url();
        url.setPath(_server.davPath(QStringLiteral("alice")) + QStringLiteral("missing"));
        _server.addFault(ServerFault::on("MOVE", url.path()).deliver(ReplyDelivery::Mode::Hold).hits(1));
        auto moved = std::make_shared<bool>(false);
        auto job = new SimpleNetworkJob(account);
        connect(job, &SimpleNetworkJob::finishedSignal, this, [moved] { *moved = true; });
        job->setServerMayTakeLong();
        QNetworkRequest request;
        request.setRawHeader("Destination", url.toEncoded());
        job->startRequest("MOVE", url, request);
        QTRY_COMPARE(_server.heldReplyCount(), 1);
        for (int i = 0; i < 3; ++i) {
            QTest::qWait(SilentRequestGuard::silenceMsec);
            auto other = std::make_shared<bool>(false);
            send(account, false, "GET", other);
            QTRY_VERIFY(*other);
        }
        QVERIFY(!*moved);
        _server.releaseHeldReplies();
        QTRY_VERIFY(*moved);
    }

    // Only a manager whose connection failed is looked at: a request the server is slow to
    // answer is no stuck one.
    void slowAnswerWithoutConnectionFailureStays()
    {
        const int quiet = StalledRequestGuard::quietMsec;
        StalledRequestGuard::quietMsec = 50;
        const auto restore = qScopeGuard([quiet] { StalledRequestGuard::quietMsec = quiet; });
        AccountPtr account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
        _server.addFault(ServerFault::on("GET", fileUrl().path()).deliver(ReplyDelivery::Mode::Hold).hits(1));
        auto done = std::make_shared<bool>(false);
        send(account, false, "GET", done);
        QTRY_COMPARE(_server.heldReplyCount(), 1);
        QTest::qWait(200);
        QVERIFY(!*done);
        _server.releaseHeldReplies();
        QTRY_VERIFY(*done);
    }
};

QTEST_GUILESS_MAIN(TestStalledRequestGuard)
#include "teststalledrequestguard.moc"
