// SPDX-License-Identifier: GPL-2.0-or-later
// File bodies leave through the account's transfer managers: they carry the account's login,
// cookies, headers and proxy, follow its changes, and share a run's places without adding any.
#include "childprocess.h"
#include "cookiejar.h"
#include "getfilejob.h"
#include "itemjobfixture.h"
#include "testcredentials.h"
#include "utility.h"

#include <QBuffer>
#include <QNetworkCookie>
#include <QNetworkProxy>
#include <QTcpServer>

#include <algorithm>
#include <iostream>

using namespace SKV;
using namespace SKV::Test;

namespace {
// What one fetch() leaves behind for the tests to compare. The error starts as
// UnknownNetworkError, so a fetch whose job never finishes cannot pass a check for NoError.
struct Transfer
{
    QNetworkReply::NetworkError error = QNetworkReply::UnknownNetworkError;
    QByteArray body;
    // Not owned: the account may replace its managers later, so a stored pointer is good for
    // telling managers apart, and may be followed only while the account still has that manager.
    QNetworkAccessManager *manager = nullptr;
};

// Child mode: the program's end with a transfer in flight. The account goes after the event loop
// has ended, as the application's destructor lets it go; its managers, and with them their
// network threads, must be gone before the application object is.
int runChild(int argc, char *argv[])
{
    // Declared first, so it is destroyed last of this function's locals.
    QCoreApplication app(argc, argv);
    TestServer server;
    if (!startServer(server))
        return 1;
    const QString path = server.davPath(QStringLiteral("alice")) + QStringLiteral("held.bin");
    // A held reply keeps the GET unfinished, which is the state the account must be released in.
    server.addFault(ServerFault::on("GET", path).deliver(ReplyDelivery::Mode::Hold));
    AccountPtr account = makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
    QUrl url = server.url();
    url.setPath(path);
    QNetworkReply *reply = account->sendRawRequest("GET", url, {}, QByteArray(), Account::Route::Transfer);
    // No context object is given, so the lambda runs directly where the manager is destroyed and
    // needs no event loop to be delivered. The endl flushes at once, which keeps the order of the
    // two lines meaningful even at exit.
    QObject::connect(reply->manager(), &QObject::destroyed, [] { std::cout << "manager deleted" << std::endl; });
    if (!QTest::qWaitFor([&server] { return server.heldReplyCount() == 1; }, 10000))
        return 1;
    // This function runs no event loop after this point, so the managers' clean-up cannot wait for
    // one. Reaching this line at all means that the request has arrived at the server and is
    // waiting there.
    account.reset();
    std::cout << "account released" << std::endl;
    return 0;
}
} // namespace

class TestTransferManagers : public QObject
{
    Q_OBJECT

    ItemJobFixture _f;

    // Tests that change the login, the proxy or the cookies use an account of their own, so that
    // the fixture's account stays as it was.
    AccountPtr freshAccount() { return makeAccount(_f.server, QStringLiteral("alice"), QStringLiteral("secret")); }

    QUrl serverUrl(const QString &path) const
    {
        // A copy, so that setPath() swaps the path and keeps the scheme, host and port of the
        // running server.
        QUrl url = _f.server.url();
        url.setPath(path);
        return url;
    }

    // One GET of a file body, the way downloads send it.
    static Transfer fetch(const AccountPtr &account, const QUrl &url)
    {
        // The job writes the body into this local buffer, so the wait below has to end before the
        // buffer is read and goes out of scope.
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        auto job = new GETFileJob(account, url, &buffer, {}, {}, 0);
        Transfer result;
        bool done = false;
        // With the job as context the connection ends with the job. The lambda writes to locals of
        // this frame, and the error is taken inside it because the reply is certain to be there
        // while the signal is being handled.
        connect(job, &GETFileJob::finishedSignal, job, [&] {
            result.error = job->reply()->error();
            done = true;
        });
        job->start();
        // Read before the wait, so that the job is not touched again once it has finished. It
        // relies on start() having created the reply already.
        result.manager = job->reply()->manager();
        // On a timeout QTRY_VERIFY executes a bare return, which would not compile in a function
        // that returns a Transfer. The lambda gives it a void function to leave; the failure is
        // recorded and fetch() carries on.
        [&] { QTRY_VERIFY(done); }();
        result.body = buffer.data();
        return result;
    }

    Transfer fetchFile(const AccountPtr &account, const QString &name)
    {
        return fetch(account, serverUrl(ItemJobFixture::davPath(name)));
    }

    // Needs at least one GET recorded since the requests were last cleared, as last() may not be
    // called on an empty list.
    HttpRequest lastGet() const { return _f.server.requests("GET").last(); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(_f.start()); }
    void init()
    {
        _f.reset();
        FileTree::Error error = FileTree::Error::None;
        QVERIFY(_f.tree()->writeFile(QStringLiteral("a.txt"), QByteArray("alpha"), 1700000000, &error));
    }

    // A route that wants the login and a cookie, and sets one itself.
    void testTransferCarriesWhatTheAccountCarries()
    {
        _f.server.addRoute("GET", QStringLiteral("/gate"), true, [](const HttpRequest &request, const QString &) {
            // Without the cookie the answer is 403, so the NoError check below also proves that
            // the jar's cookie was sent.
            if (!request.header("Cookie").contains("pass=1"))
                return HttpResponse::make(403);
            HttpResponse response = HttpResponse::make(200, "through");
            // Path=/ matters: by default the cookie would belong to /gate only, and the lookup for
            // the server's root URL at the end would not find it.
            response.setHeader("Set-Cookie", "seen=2; Path=/");
            return response;
        });
        AccountPtr account = freshAccount();
        auto jar = qobject_cast<CookieJar *>(account->networkAccessManager()->cookieJar());
        QNetworkCookie pass("pass", "1");
        pass.setDomain(_f.server.url().host());
        jar->setCookiesFromUrl({pass}, _f.server.url());

        const Transfer transfer = fetch(account, serverUrl(QStringLiteral("/gate/file")));
        QCOMPARE(transfer.error, QNetworkReply::NoError);
        QCOMPARE(transfer.body, QByteArray("through"));
        QVERIFY(account->transferAccessManagers().contains(transfer.manager));
        QVERIFY(transfer.manager != account->networkAccessManager());

        const HttpRequest sent = lastGet();
        QCOMPARE(sent.header("User-Agent"), Utility::userAgentString());
        QVERIFY(!sent.header("X-Request-ID").isEmpty());
        QCOMPARE(sent.header("Authorization"), QByteArray("Basic " + QByteArray("alice:secret").toBase64()));
        // One jar, still the main manager's; the cookie set on the transfer is in it.
        QCOMPARE(transfer.manager->cookieJar(), jar);
        // QNetworkAccessManager::setCookieJar() makes the manager the jar's parent. If a transfer
        // manager kept that role, its deletion would take the shared jar with it.
        QCOMPARE(jar->parent(), account->networkAccessManager());
        QVERIFY(jar->cookiesForUrl(_f.server.url()).size() == 2);
    }

    void testCacheClearAndNewCredentialsReachTransfers()
    {
        AccountPtr account = freshAccount();
        QCOMPARE(fetchFile(account, QStringLiteral("a.txt")).error, QNetworkReply::NoError);
        // The client's port identifies the TCP connection. The same port on the next GET means a
        // kept-alive connection was reused, and therefore the same manager, since managers do not
        // share connections.
        const quint16 firstConnection = lastGet().peerPort;
        QCOMPARE(fetchFile(account, QStringLiteral("a.txt")).error, QNetworkReply::NoError);
        QCOMPARE(lastGet().peerPort, firstConnection);

        account->clearQNAMCache();
        QCOMPARE(fetchFile(account, QStringLiteral("a.txt")).error, QNetworkReply::NoError);
        QVERIFY(lastGet().peerPort != firstConnection);

        // Taken before the credentials change and used only to compare pointers, as these managers
        // may be gone afterwards.
        const auto oldManagers = account->transferAccessManagers();
        // The server still expects "secret", so the refusal together with the header sent shows
        // that the new password is in use.
        account->setCredentials(new TestCredentials(QStringLiteral("alice"), QStringLiteral("changed")));
        const Transfer refused = fetchFile(account, QStringLiteral("a.txt"));
        QCOMPARE(refused.error, QNetworkReply::AuthenticationRequiredError);
        QCOMPARE(lastGet().header("Authorization"), QByteArray("Basic " + QByteArray("alice:changed").toBase64()));
        QVERIFY(!oldManagers.contains(refused.manager));
        QCOMPARE(refused.manager->cookieJar(), account->networkAccessManager()->cookieJar());

        account->resetNetworkAccessManager();
        QVERIFY(account->transferAccessManagers().isEmpty());
    }

    void testTransfersFollowTheProxy()
    {
        AccountPtr account = freshAccount();
        // Lets the account carry a transfer first, so the proxy change has to take effect on an
        // account already in use.
        QCOMPARE(fetchFile(account, QStringLiteral("a.txt")).error, QNetworkReply::NoError);

        // Listening without a port number lets the system pick a free one. Once closed, nobody
        // answers there, so connecting to it is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 deadPort = closed.serverPort();
        closed.close();
        account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), deadPort));
        // Qt reaches a plain-HTTP proxy as it would the server: refused, and the server never asked.
        _f.server.clearRequests();
        QCOMPARE(fetchFile(account, QStringLiteral("a.txt")).error, QNetworkReply::ConnectionRefusedError);
        QVERIFY(_f.server.requests().isEmpty());

        account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        QCOMPARE(fetchFile(account, QStringLiteral("a.txt")).error, QNetworkReply::NoError);
    }

    void testRunSpreadsItsPlacesOverTheManagers_data()
    {
        QTest::addColumn<int>("parallelJobs");
        QTest::newRow("6") << 6;
        QTest::newRow("2") << 2;
    }

    // The run keeps as many transfers open as its setting allows, no more, over several managers.
    void testRunSpreadsItsPlacesOverTheManagers()
    {
        QFETCH(int, parallelJobs);
        SyncOptions options;
        options._parallelJobs = parallelJobs;
        _f.propagator->setSyncOptions(options);
        SyncFileItemVector items;
        // Twelve files are more than either row's limit, so places have to be reused as downloads
        // finish.
        for (int i = 0; i < 12; ++i) {
            const QString path = QStringLiteral("f%1").arg(i);
            FileTree::Error error = FileTree::Error::None;
            const FileTree::Node *node = _f.tree()->writeFile(path, path.toUtf8(), 1700000000, &error);
            QVERIFY(node);
            items.append(downloadItem(path, node));
        }

        int mostOpen = 0;
        QSet<QNetworkAccessManager *> carrying;
        // Samples the open transfers each time a request reaches the server. A reply is a child of
        // the manager that created it and can linger there once finished, hence the count of
        // unfinished ones only.
        connect(&_f.server, &TestServer::requestReceived, this, [&] {
            int open = 0;
            for (QNetworkAccessManager *am : _f.account->transferAccessManagers()) {
                const auto replies = am->findChildren<QNetworkReply *>(QString(), Qt::FindDirectChildrenOnly);
                const int unfinished = int(std::count_if(replies.cbegin(), replies.cend(),
                                                         [](QNetworkReply *reply) { return !reply->isFinished(); }));
                if (unfinished > 0)
                    carrying.insert(am);
                open += unfinished;
            }
            mostOpen = std::max(mostOpen, open);
        });
        QSignalSpy finished(_f.propagator.data(), &SkarvelPropagator::finished);
        // The peak is compared for equality, so that many GETs must really overlap; the server
        // gets the number before the run starts.
        _f.server.answerTogether("GET", parallelJobs);
        _f.propagator->start(std::move(items));
        QTRY_COMPARE(finished.count(), 1);
        // The lambda refers to locals of this test, while the server lives on in the fixture.
        disconnect(&_f.server, &TestServer::requestReceived, this, nullptr);

        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(_f.server.requests("GET").size(), 12);
        QCOMPARE(mostOpen, parallelJobs);
        // Two places can keep at most two managers busy, however many exist; with more places than
        // managers, every manager must have carried something.
        QCOMPARE(carrying.size(), std::min(parallelJobs, Account::transferManagerCount));
    }

    // Released after the event loop, the managers still go before the application: a network
    // thread left running into its destruction crashed the program at exit.
    void testManagersGoBeforeTheApplicationAtTheEnd()
    {
        QCOMPARE(runSelfAsChild({}), QByteArray("account released\nmanager deleted"));
    }
};

int main(int argc, char *argv[])
{
    // Must come before the application object below: runChild() creates its own, and a process may
    // have only one at a time.
    if (isChildRun(argc, argv))
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestTransferManagers test;
    return QTest::qExec(&test, argc, argv);
}
#include "testtransfermanagers.moc"
