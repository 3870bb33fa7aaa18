// SPDX-License-Identifier: GPL-2.0-or-later
// User information on the manual clock: when it is fetched, what reaches the account and
// the quota signal, and the retry after a failure.
#include "account.h"
#include "accountfixture.h"
#include "accountstate.h"
#include "manualclock.h"
#include "memorykeychain.h"
#include "netfixture.h"
#include "testserver.h"
#include "userinfo.h"

#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;
using namespace std::chrono_literals;

namespace {
const QString alice = QStringLiteral("alice");
const QString &userPath = AccountPaths::user;

// A connected account state that runs no checks of its own.
class QuietAccountState : public AccountState
{
public:
    using AccountState::AccountState;
    // Left empty, so the state changes when a test calls setState and not through a check that
    // would add its own requests.
    void checkConnectivity() override { }
};
} // namespace

// Every test gets its own server, account and connected state from init(), so the counts of
// userRequests() start from nothing known to an earlier test.
class TestUserInfo : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;
    std::unique_ptr<ManualClock> _clock;
    std::unique_ptr<MemoryKeychain> _keychain;
    AccountPtr _account;
    QExplicitlySharedDataPointer<QuietAccountState> _state;

    int userRequests() const { return _server->requests("GET", userPath).size(); }

    // Nothing further reaches the server for a while.
    void expectUserRequests(int count)
    {
        // Runs the event loop in real time, while the manual clock stands still. A request sent
        // too early thus has 30 ms to arrive and be counted.
        QTest::qWait(30);
        QCOMPARE(userRequests(), count);
    }

private Q_SLOTS:
    void init()
    {
        // The clock and keychain are made before the account and released after it in cleanup(),
        // so they are in place for its whole life.
        _clock = std::make_unique<ManualClock>();
        _keychain = std::make_unique<MemoryKeychain>();
        _server = std::make_unique<TestServer>();
        _server->addUser(alice, QStringLiteral("secret"), QStringLiteral("Alice Example"));
        _server->setQuota(alice, 0);
        QVERIFY(_server->start());
        _account = makeAccount(*_server, alice, QStringLiteral("secret"));
        _state = QExplicitlySharedDataPointer<QuietAccountState>(new QuietAccountState(_account));
        _state->setState(AccountState::Connected);
        QTest::qWait(10); // the state's own start-up and navigation-apps request
    }
    void cleanup()
    {
        // Reverse order of init(): the state holds the account, and the account talks to the
        // server, so the users go before what they use.
        _state.reset();
        _account.reset();
        _server.reset();
        _keychain.reset();
        _clock.reset();
    }

    // Traces the 30 s interval on the manual clock: 10000 + 19999 ms leave it one millisecond
    // short, and the last 1 ms brings the second fetch.
    void fetchesOnActivationAndRepeats()
    {
        UserInfo info(_state.data(), false, false);
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        QSignalSpy done(&info, &UserInfo::fetchedLastInfo);
        info.setActive(true);
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(userRequests(), 1);
        QCOMPARE(quota.count(), 1); // the first answer always counts, 0 and 0 too
        // The first argument is the quota and the second the used amount;
        // emptyIdAndNameLeaveTheAccount tells them apart with unequal values.
        QCOMPARE(quota.first(), (QVariantList{qint64(0), qint64(0)}));
        QCOMPARE(_account->davDisplayName(), QStringLiteral("Alice Example"));

        // Activated again 10 s later: the rest of the 30 s is waited for.
        _clock->advance(10000ms);
        info.setActive(true);
        expectUserRequests(1);
        _clock->advance(19999ms);
        expectUserRequests(1);
        _clock->advance(1ms);
        QTRY_COMPARE(done.count(), 2);
        // quotaUpdated fires on a change, while fetchedLastInfo fires for this repeat too.
        QCOMPARE(quota.count(), 1); // the same quota again

        // A disconnected state stops it when disconnected states are not allowed.
        _state->setState(AccountState::Disconnected);
        _clock->advance(60000ms);
        expectUserRequests(2);
        _state->setState(AccountState::Connected);
        // The 30 s ran out during the 60 s without connection, so the fetch follows the
        // reconnection at once, with no further advance of the clock.
        QTRY_COMPARE(userRequests(), 3);
    }

    void emptyIdAndNameLeaveTheAccount()
    {
        // This route answers in place of the server's own user reply, to send empty strings and
        // odd numbers.
        _server->addRoute("GET", userPath, true, [this](const HttpRequest &request, const QString &) {
            return _server->ocsReply(request, QJsonObject{{"id", ""}, {"display-name", ""}, {"quota", QJsonObject{{"used", 5.9}, {"quota", -3}}}});
        });
        _account->setDavDisplayName(QStringLiteral("Kept"));
        UserInfo info(_state.data(), false, false);
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        info.setActive(true);
        QTRY_COMPARE(quota.count(), 1);
        // A negative quota passes through unchanged, and the used amount loses its fraction: 5.9
        // becomes 5.
        QCOMPARE(quota.first(), (QVariantList{qint64(-3), qint64(5)}));
        QCOMPARE(_account->davUser(), alice);
        QCOMPARE(_account->davDisplayName(), QStringLiteral("Kept"));
    }

    void failureBeforeAnyReply()
    {
        ServerFault failure = statusFault("GET", userPath, 500);
        // One failure only, so that the retry gets the ordinary reply.
        failure.times = 1;
        _server->addFault(failure);
        UserInfo info(_state.data(), false, false);
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        QSignalSpy done(&info, &UserInfo::fetchedLastInfo);
        info.setActive(true);
        // A failed request ends with fetchedLastInfo as well, and with a quota of 0 and 0 as no
        // reply has set one before.
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(quota.count(), 1);
        QCOMPARE(quota.first(), (QVariantList{qint64(0), qint64(0)}));

        // The retry keeps the same 30 s distance: nothing at 29999 ms, a request at 30000 ms.
        _clock->advance(29999ms);
        expectUserRequests(1);
        _clock->advance(1ms);
        QTRY_COMPARE(done.count(), 2);
    }

    void avatarBeforeTheEnd()
    {
        _account->setServerVersion(QStringLiteral("30.0.0"));
        UserInfo info(_state.data(), false, true);
        QSignalSpy done(&info, &UserInfo::fetchedLastInfo);
        info.setActive(true);
        // With the avatar asked for by the last constructor argument, fetchedLastInfo waits for
        // it. Request and picture are therefore checked below without any waiting.
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(_server->requests("GET", AccountPaths::avatar).size(), 1);
        QVERIFY(!_account->avatar().isNull());
    }
};

QTEST_MAIN(TestUserInfo)
#include "testuserinfo.moc"
