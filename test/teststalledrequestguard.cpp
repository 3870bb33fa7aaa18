// SPDX-License-Identifier: GPL-2.0-or-later
// Requests made while every connection is reset as it opens (a proxy restarting) end soon after
// the storm instead of waiting out the job time-out, and the account's next requests go through.
#include "getfilejob.h"
#include "netfixture.h"
#include "simplenetworkjob.h"
#include "stalledrequestguard.h"

#include <QBuffer>
#include <QScopeGuard>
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

    // One request the way the program sends it; the flag turns true when its job has reported.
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
        _server.setResetConnections(true);
        QVector<std::shared_ptr<bool>> stormy;
        for (int burst = 0; burst < 25; ++burst) {
            for (int i = 0; i < perBurst; ++i) {
                stormy.append(std::make_shared<bool>(false));
                send(account, transfer, i % 3 == 2 ? "MKCOL" : "GET", stormy.last());
            }
            QTest::qWait(20);
        }
        _server.setResetConnections(false);
        QVERIFY(_server.resetConnectionCount() > 0);
        const auto ended = [&stormy] { return int(std::count_if(stormy.cbegin(), stormy.cend(), [](const auto &done) { return *done; })); };
        stormy += cut;
        QTRY_VERIFY2_WITH_TIMEOUT(ended() == stormy.size(),
                                  qPrintable(QStringLiteral("%1 of %2 requests ended").arg(ended()).arg(stormy.size())), 10000);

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
        _server.setResetConnections(true);
        auto failed = std::make_shared<bool>(false);
        send(account, transfer, "GET", failed);
        QTRY_VERIFY(*failed);
        _server.setResetConnections(false);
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
