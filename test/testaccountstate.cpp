// SPDX-License-Identifier: GPL-2.0-or-later
// The account state on the manual clock: when checks run (first turn, back-off, reconnect
// delay, push, recent ETag polls, TLS sign-in), credential events with a keychain, and the
// navigation apps from the test server.
#include "account.h"
#include "accountapp.h"
#include "accountfixture.h"
#include "accountstate.h"
#include "configfile.h"
#include "credsfixture.h"
#include "creds/webflowcredentials.h"
#include "logcapture.h"
#include "manualclock.h"
#include "memorykeychain.h"
#include "netfixture.h"
#include "pushnotifications.h"
#include "pushserver.h"
#include "testserver.h"
#include "theme.h"

#include <QJsonArray>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;
using namespace std::chrono_literals;

namespace {
const QString alice = QStringLiteral("alice");
const QString &statusPath = AccountPaths::status;
const QString &davRootPath = AccountPaths::davRoot;
const QString &userPath = AccountPaths::user;
const QString &appsPath = AccountPaths::navigationApps;
// One step of the manual clock, a little over a minute. Tests move time by whole ticks, so each
// step gives the periodic timer one chance to check.
constexpr auto tick = std::chrono::milliseconds(62000);

// Counts the checks that get through; with real checks off it only counts, so that a test
// can feed validator results by hand without the server answering in between. A lag lets the
// clock move between the call and the check, as a busy event loop does.
class CountingAccountState : public AccountState
{
public:
    using AccountState::AccountState;
    // Goes up for each call of the override, before the base class decides whether the call leads
    // to a request. Tests that care about real traffic count the server's requests instead.
    int checks = 0;
    bool realChecks = true;
    std::chrono::milliseconds lag{0};
    void checkConnectivity() override
    {
        // Counting comes before the base call, so a check that the base class then ignores, such
        // as one made while a validator runs, still counts.
        ++checks;
        Clock::instance()->sleep(lag);
        if (realChecks)
            AccountState::checkConnectivity();
    }
};

using CountingPtr = QExplicitlySharedDataPointer<CountingAccountState>;

// The flag is set after construction and still covers the first check, because that check is
// queued and cannot run before the next turn of the event loop.
CountingPtr makeState(const AccountPtr &account, bool realChecks)
{
    CountingPtr state(new CountingAccountState(account));
    state->realChecks = realChecks;
    return state;
}

// The second entry has an empty id on purpose: it counts in the list but must not be found by id.
// Taking only the first entry gives a shorter, changed list.
QJsonArray twoApps()
{
    return QJsonArray{QJsonObject{{"id", "files"}, {"name", "Files"}, {"href", "https://cloud.example/apps/files/"}, {"icon", "https://cloud.example/files.svg"}},
        QJsonObject{{"id", ""}, {"name", "Nameless"}, {"href", "https://cloud.example/x/"}, {"icon", "https://cloud.example/x.svg"}}};
}
} // namespace

// Qt Test runs each private slot as a test, once per row of its _data slot, with init() before and
// cleanup() after every row. No clock, keychain entry or request count carries over from one row
// to the next.
class TestAccountState : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;
    std::unique_ptr<ManualClock> _clock;
    std::unique_ptr<MemoryKeychain> _keychain;

    // Builds a new account on each call, with the password the server knows. A test that needs the
    // account again later must keep the pointer it got.
    AccountPtr account() { return makeAccount(*_server, alice, QStringLiteral("secret")); }

    // Lets queued calls (the first check) and deferred deletions run.
    static void turn()
    {
        // processEvents() alone leaves deferred deletions in the queue when no event loop is
        // running. They are sent second, so that objects released by the events just handled go as
        // well.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private Q_SLOTS:
    void init()
    {
        // The clock and the keychain come first, so that everything a test builds afterwards
        // starts with them in place.
        _clock = std::make_unique<ManualClock>();
        _keychain = std::make_unique<MemoryKeychain>();
        _server = std::make_unique<TestServer>();
        _server->addUser(alice, QStringLiteral("secret"));
        // A failure here makes Qt Test skip the test function, so no test runs against a server
        // that did not start.
        QVERIFY(_server->start());
    }
    void cleanup()
    {
        // The reverse order of init(). Left to the destructor, the members would go in reverse
        // order of declaration, with the server last, after the clock and the keychain.
        _server.reset();
        _keychain.reset();
        _clock.reset();
    }

    void firstCheckRunsOnTheFirstLoopTurn()
    {
        CountingPtr state = makeState(account(), true);
        QCOMPARE(state->state(), AccountState::Disconnected);
        // Still zero, since construction only queues the check. A caller can therefore finish
        // setting up the state before anything is sent.
        QCOMPARE(state->checks, 0);
        turn();
        QVERIFY(state->checks > 0);
        QTRY_COMPARE(state->state(), AccountState::Connected);
        QCOMPARE(state->connectionStatus(), ConnectionValidator::Connected);
        // One request only, however many calls were counted above.
        QCOMPARE(_server->requests("GET", statusPath).size(), 1);
    }

    void settingTheSameStateOnlySignals()
    {
        CountingPtr state = makeState(account(), false);
        QSignalSpy changed(state.data(), &AccountState::stateChanged);
        QSignalSpy connectedChanged(state.data(), &AccountState::isConnectedChanged);
        // A new state is already Disconnected, so this sets the value it has. stateChanged is sent
        // all the same, while isConnectedChanged needs a real change.
        state->setState(AccountState::Disconnected);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().first().value<AccountState::State>(), AccountState::Disconnected);
        QCOMPARE(connectedChanged.count(), 0);
        // No event loop turn has run in this test, so the queued first check is not in the count;
        // this covers only a check made directly by setState().
        QCOMPARE(state->checks, 0);
    }

    void backoff_data()
    {
        QTest::addColumn<int>("retries");
        // Indexed by the number of retries, so the array needs one entry for each pass of the loop
        // below, 0 to 8. With 3 retries ticks[3] is 2: nothing at 62 s, a check at 124 s.
        QTest::addColumn<int>("firstTick"); // the first 62 s tick that checks
        // Two ticks at most: a server that is back is found within about two minutes.
        const int ticks[] = {1, 1, 2, 2, 2, 2, 2, 2, 2};
        for (int retries = 0; retries <= 8; ++retries)
            QTest::addRow("%d retries", retries) << retries << ticks[retries];
        // Lies beyond the array and is written out by hand. It shows that the wait stays at two
        // ticks and does not grow with the number of failures.
        QTest::newRow("20 retries") << 20 << 2;
    }
    void backoff()
    {
        QFETCH(int, retries);
        QFETCH(int, firstTick);
        CountingPtr state = makeState(account(), false);
        // Without failures a good result is fed instead, so every row has one finished check
        // behind it. Otherwise the queued first check would run on the first turn, as it does for
        // a fresh state.
        if (retries == 0)
            state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        // Each failure adds one to the retry count, which the comparison below confirms before any
        // time passes.
        for (int i = 0; i < retries; ++i)
            state->slotConnectionValidatorResult(ConnectionValidator::StatusNotFound, {});
        QCOMPARE(state->retryCount(), retries);
        turn(); // the first-turn check meets the back-off too
        QCOMPARE(state->checks, 0);

        // Steps through the ticks that must stay quiet. The body is skipped when firstTick is 1
        // and runs once when it is 2.
        for (int n = 1; n < firstTick; ++n) {
            _clock->advance(tick);
            QVERIFY2(state->checks == 0, qPrintable(QStringLiteral("checked at tick %1").arg(n)));
        }
        _clock->advance(tick);
        // Exactly one: the tick that is allowed to check does so once, and the quiet ticks before
        // it are not made up for.
        QCOMPARE(state->checks, 1);
    }

    // A failed check ends a little after the tick that started it; the back-off counts from that
    // tick, so the check after n retries comes n ticks later (two at most), not one tick more. A
    // check may start a little after its tick (and the first one after the timer's start): the
    // tick its spacing allows still checks.
    void backoffCountsFromTheTickThatChecked_data()
    {
        QTest::addColumn<int>("firstLag"); // from the timer's start to the first check
        QTest::addColumn<int>("lag"); // from each tick to its check
        QTest::newRow("on the tick") << 0 << 0;
        QTest::newRow("a few ms after each tick") << 0 << 3;
        QTest::newRow("first check 110 ms after the start") << 110 << 0;
        QTest::newRow("both") << 110 << 3;
    }
    void backoffCountsFromTheTickThatChecked()
    {
        QFETCH(int, firstLag);
        QFETCH(int, lag);
        // The 404 is held at the server until the test releases it, so the test decides on the
        // manual clock how long each check takes.
        _server->addFault(ServerFault::on("GET", statusPath).answer(404).deliver(ReplyDelivery::Mode::Hold));
        // Taken before the state exists and starts its timer. All later ticks are computed from
        // this moment.
        const auto timerStart = _clock->now();
        CountingPtr state = makeState(account(), true);
        state->lag = std::chrono::milliseconds(lag);
        // Counts requests that reached the server, not calls of the override, so only checks that
        // were really made are seen.
        const auto checks = [this] { return _server->requests("GET", statusPath).size(); };
        // Sees one check through to its failure. It waits for the held reply, lets 40 ms pass so
        // that the check ends later than it began, releases the reply and waits until the failure
        // shows in the retry count. Every check so far has failed, so the number of checks and the
        // retry count are the same.
        auto failCheck = [this, &state, &checks](int checksSoFar) {
            QTRY_COMPARE(_server->heldReplyCount(), 1);
            QCOMPARE(checks(), checksSoFar);
            _clock->advance(std::chrono::milliseconds(40));
            _server->releaseHeldReplies();
            QTRY_COMPARE(state->retryCount(), checksSoFar);
        };
        // Moves to an absolute time, so the 40 ms of each check and the lags do not add up. With a
        // first lag of 110 ms the clock stands at 150 ms after the first failure, and going to
        // tick 1 advances 61850 ms.
        const auto toTick = [this, timerStart](int n) {
            _clock->advance(timerStart + n * tick - _clock->now());
            turn();
        };
        // Moves the clock before the loop turns, so the queued first check starts this much after
        // the timer did.
        _clock->sleep(std::chrono::milliseconds(firstLag));
        turn();
        failCheck(1); // the first check, at the start
        toTick(1);
        failCheck(2); // one retry: the next tick
        toTick(2);
        // Two failures are recorded and the last check began at tick 1, so tick 2 comes too early.
        QCOMPARE(checks(), 2);
        // Two ticks after the check at tick 1. Counted from that check's end, only 123960 of the
        // 124000 ms would have passed and the check would slip to tick 4.
        toTick(3);
        failCheck(3); // two retries: two ticks later
        toTick(4);
        QCOMPARE(checks(), 3);
        toTick(5);
        // The checks have now come at the start and at ticks 1, 3 and 5.
        failCheck(4); // three retries: still two ticks
    }

    void connectedAfterMaintenanceIsHeldBack_data()
    {
        QTest::addColumn<int>("outage");
        QTest::newRow("maintenance") << int(ConnectionValidator::MaintenanceMode);
        QTest::newRow("service unavailable") << int(ConnectionValidator::ServiceUnavailable);
    }
    void connectedAfterMaintenanceIsHeldBack()
    {
        QFETCH(int, outage);
        const auto outageStatus = ConnectionValidator::Status(outage);
        const auto outageState = outageStatus == ConnectionValidator::MaintenanceMode ? AccountState::MaintenanceMode
                                                                                       : AccountState::ServiceUnavailable;
        // Checks only count here, so the ticks that pass during the long advances below bring in
        // no results of their own.
        CountingPtr state = makeState(account(), false);
        state->slotConnectionValidatorResult(outageStatus, {});
        QCOMPARE(state->state(), outageState);

        // The delay is drawn between 60000 and 299999 ms.
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        QCOMPARE(state->state(), outageState);
        // The two values part during the wait: the last result is already Connected, while the
        // status shown to others stays with the outage until the delay is over.
        QCOMPARE(state->lastConnectionStatus(), ConnectionValidator::Connected);
        QCOMPARE(state->connectionStatus(), outageStatus);
        // One millisecond less than the shortest delay, so the result must be held back whatever
        // delay was drawn.
        _clock->advance(59999ms);
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        QCOMPARE(state->state(), outageState);

        // A new outage report starts the wait again.
        _clock->advance(240001ms);
        // 59999 + 240001 = 300000 ms have passed, more than the longest delay. A Connected result
        // alone would be accepted now, so only this new report can explain that the next one is
        // held back.
        state->slotConnectionValidatorResult(outageStatus, {});
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        QCOMPARE(state->state(), outageState);
        _clock->advance(59999ms);
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        QCOMPARE(state->state(), outageState);

        // Again 300000 ms in all, this time since the second outage report and with no further
        // one, so every possible delay has run out.
        _clock->advance(240001ms);
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        QCOMPARE(state->state(), AccountState::Connected);
    }

    void pushReadyReplacesPeriodicChecks_data()
    {
        QTest::addColumn<int>("initial");
        // SignedOut is not among the rows. From each of the other states listed here, a ready push
        // connection leads to Connected.
        for (auto s : {AccountState::Disconnected, AccountState::Connected, AccountState::ServiceUnavailable, AccountState::MaintenanceMode,
                 AccountState::NetworkError, AccountState::ConfigurationError, AccountState::AskingCredentials})
            QTest::newRow(qPrintable(AccountState::stateString(s))) << int(s);
    }
    void pushReadyReplacesPeriodicChecks()
    {
        QFETCH(int, initial);
        // Push is enabled before the capabilities are read from the server further down, so that
        // the account is told about it.
        QVERIFY(_server->enablePush());
        AccountPtr acc = account();
        CountingPtr state = makeState(acc, false);
        state->setState(AccountState::State(initial));

        // One hour, far beyond the three ticks (186 s) this test lets pass, and set before the
        // capabilities that bring the push connection up.
        acc->setPushNotificationsReconnectInterval(60 * 60 * 1000);
        acc->setCapabilities(_server->capabilities().toVariantMap());
        QTRY_VERIFY(acc->pushNotifications() && acc->pushNotifications()->isReady());
        QCOMPARE(state->state(), AccountState::Connected);

        // Lets the queued first check happen or be dropped before the count is taken, so the
        // comparison after the tick sees periodic checks only.
        turn();
        int checks = state->checks;
        _clock->advance(tick);
        QCOMPARE(state->checks, checks);

        // Push says nothing about whether requests are answered: an account that lost its
        // connection meanwhile goes on checking.
        for (auto s : {AccountState::NetworkError, AccountState::Disconnected}) {
            // The state is set by hand while push stays ready. Each of the two rounds must add
            // exactly one check, and the raised count is the base for the next round.
            state->setState(s);
            _clock->advance(tick);
            QCOMPARE(state->checks, ++checks);
        }
    }

    void recentEtagPollMakesTheCheckNeedless_data()
    {
        QTest::addColumn<int>("secondsAgo");
        QTest::addColumn<bool>("checked");
        // Read from the configuration, so the rows follow the interval in use. With an interval of
        // 30 s they would be 20, 30 and 32 s ago: an age equal to the interval still counts as
        // recent.
        const int interval = int(std::chrono::duration_cast<std::chrono::seconds>(ConfigFile().remotePollInterval()).count());
        QTest::newRow("within") << interval - 10 << false;
        QTest::newRow("boundary") << interval << false;
        QTest::newRow("past") << interval + 2 << true;
    }
    void recentEtagPollMakesTheCheckNeedless()
    {
        QFETCH(int, secondsAgo);
        QFETCH(bool, checked);
        CountingPtr state = makeState(account(), true);
        // The account must be connected first. The requests of that first check are then cleared,
        // so that what is counted below comes from the explicit call.
        QTRY_COMPARE(state->state(), AccountState::Connected);
        _server->clearRequests();

        // This time is taken from the system clock and not from the manual one, so the age is set
        // by backdating the poll and not by advancing the clock.
        state->tagLastSuccessfullETagRequest(QDateTime::currentDateTimeUtc().addSecs(-secondsAgo));
        state->checkConnectivity();
        if (checked) {
            QTRY_COMPARE(_server->requests("PROPFIND", davRootPath).size(), 1);
        } else {
            // Nothing signals that a request was not made, so a short real wait gives a wrong one
            // time to arrive. No PROPFIND is accepted here, whatever its path.
            QTest::qWait(50);
            QVERIFY(_server->requests("PROPFIND").isEmpty());
        }
    }

    void signInAgainAfterTlsFailureOnly_data()
    {
        QTest::addColumn<bool>("tlsFailure");
        QTest::addColumn<bool>("manualSignOut");
        QTest::newRow("TLS failure") << true << false;
        QTest::newRow("signed out by the user") << false << true;
        QTest::newRow("TLS failure, then signed out by the user") << true << true;
    }
    void signInAgainAfterTlsFailureOnly()
    {
        QFETCH(bool, tlsFailure);
        QFETCH(bool, manualSignOut);
        CountingPtr state = makeState(account(), false);
        // A TLS failure signs the account out by itself. The other row starts connected, so there
        // the sign-out comes from the user alone.
        state->slotConnectionValidatorResult(tlsFailure ? ConnectionValidator::SslError : ConnectionValidator::Connected, {});
        // In the third row this follows the TLS failure. The user's decision has to win, which
        // means the automatic sign-in is cancelled and not merely delayed.
        if (manualSignOut)
            state->signOutByUi();
        QCOMPARE(state->state(), AccountState::SignedOut);
        turn();
        const int checks = state->checks;

        // After a TLS failure one tick does both: it takes the account from SignedOut to
        // Disconnected and starts one check.
        _clock->advance(tick);
        if (manualSignOut) {
            QCOMPARE(state->state(), AccountState::SignedOut);
            QCOMPARE(state->checks, checks);
        } else {
            QCOMPARE(state->state(), AccountState::Disconnected);
            QCOMPARE(state->checks, checks + 1);
        }
    }

    void runningValidatorBlocksASecond()
    {
        // The status request is never answered, so the first validator is still running when the
        // second check is asked for.
        _server->addFault(silentFault("GET", statusPath));
        CountingPtr state = makeState(account(), true);
        QTRY_COMPARE(_server->requests("GET", statusPath).size(), 1);

        // Registers the warning as expected. Qt Test also fails the test if the message does not
        // appear, so this proves that the second call was turned down and not just slow.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^ConnectionValidator already running, ignoring")));
        state->checkConnectivity();
        QTest::qWait(50);
        QCOMPARE(_server->requests("GET", statusPath).size(), 1);
    }

    // A check that never ends must not keep a signed-out (or removed) account alive.
    void signingOutDropsTheRunningCheck()
    {
        _server->addFault(silentFault("GET", statusPath));
        // Watches the state without owning it. The block below holds the test's only counted
        // reference, so afterwards the object lives on only if something else, such as the running
        // check, still holds one.
        QPointer<AccountState> watched;
        {
            CountingPtr state = makeState(account(), true);
            watched = state.data();
            QTRY_COMPARE(_server->requests("GET", statusPath).size(), 1);
            // Signing out comes before the reference is dropped, while the status request is still
            // open.
            state->setState(AccountState::SignedOut);
        }
        turn();
        QVERIFY(!watched);
    }

    // The user information never comes: the check's own guard ends it and the account state
    // checks again at the next tick its back-off allows, counted from the start of the check.
    void hangingCheckEndsAndTheNextTickChecksAgain()
    {
        // The status request is answered as usual and only the later user request hangs, so the
        // check is stopped partway through.
        _server->addFault(silentFault("GET", userPath));
        CountingPtr state = makeState(account(), true);
        QTRY_COMPARE(_server->requests("GET", userPath).size(), 1);

        // Moves exactly to the limit. The comparisons that follow do not wait, so the guard has to
        // act during the advance itself.
        _clock->advance(std::chrono::milliseconds(ConnectionValidator::timeoutToUseMsec));
        QCOMPARE(state->state(), AccountState::NetworkError);
        QCOMPARE(state->connectionErrors(), QStringList{QStringLiteral("Timeout")});
        QCOMPARE(state->retryCount(), 1);
        turn();

        // Brings the total to exactly one tick since the check began, which is when one retry
        // allows the next check. The sum works only while the validator's timeout is shorter than
        // a tick.
        _clock->advance(tick - std::chrono::milliseconds(ConnectionValidator::timeoutToUseMsec));
        QTRY_COMPARE(_server->requests("GET", statusPath).size(), 2);
    }

    // A secret the server refused is never sent again: not by the periodic checks, not after
    // signing in again, not after a restart. With nobody to ask (no display) the account says so
    // and stays signed out.
    void refusedSecretIsNotSentAgain_data()
    {
        QTest::addColumn<bool>("appPassword");
        QTest::newRow("password") << false;
        QTest::newRow("app password of a browser login") << true;
    }
    void refusedSecretIsNotSentAgain()
    {
        QFETCH(bool, appPassword);
        // The exact header that the wrong password would produce. Comparing whole headers counts
        // only this secret and no other login.
        const QByteArray refused = "Basic " + QByteArray("alice:wrong").toBase64();
        auto refusedRequests = [&] {
            int n = 0;
            for (const HttpRequest &request : _server->requests())
                n += request.header("Authorization") == refused ? 1 : 0;
            return n;
        };
        // A fresh account whose credentials come from the keychain, as after a start.
        auto restoredAccount = [&] {
            // Both kinds of credentials start without a secret in memory, so the password can only
            // come from the keychain entry written below.
            if (!appPassword)
                return makeCredentialsAccount(_server->url(), {{QStringLiteral("user"), alice}}, new TestHttpCredentials);
            AccountPtr acc = Account::create();
            acc->setProperty("id", QStringLiteral("0"));
            acc->setUrl(_server->url());
            acc->setDavUser(alice);
            acc->setSettingsMap({{QStringLiteral("webflow_user"), alice}});
            acc->setCredentials(new WebFlowCredentials);
            return acc;
        };
        AccountPtr acc = restoredAccount();
        const QString entry = accountEntry(acc, alice);
        // Has to be stored before the first check fetches it. The server knows a different
        // password, so it will refuse this one.
        _keychain->setValue(Theme::instance()->appName(), entry, "wrong");
        LogCapture log;

        CountingPtr state = makeState(acc, true);
        QTRY_COMPARE(state->state(), AccountState::SignedOut);
        QCOMPARE(state->connectionErrors(), QStringList{QStringLiteral("Enter your password again")});
        QCOMPARE(log.count(QStringLiteral("is signed out until its password is entered again")), 1);
        // The refused entry is removed from the keychain too. This is why the restart further down
        // finds nothing to send.
        QTRY_VERIFY(!_keychain->contains(Theme::instance()->appName(), entry));
        const int sent = refusedRequests();
        // Shows that the secret was really tried once. Without this, the equal counts at the end
        // could also mean that it was never used.
        QVERIFY(sent > 0);

        _clock->advance(3 * tick);
        turn();
        QCOMPARE(state->state(), AccountState::SignedOut);

        // Signing in asks again instead of sending the refused secret.
        const int statusRequests = _server->requests("GET", statusPath).size();
        state->signIn();
        // Waits for a new request before looking at the state. The account was signed out before
        // signIn(), so checking the state alone could pass before anything had happened.
        QTRY_VERIFY(_server->requests("GET", statusPath).size() > statusRequests);
        QTRY_COMPARE(state->state(), AccountState::SignedOut);
        // The capture runs through the whole test: one message from the first refusal and one from
        // this sign-in.
        QCOMPARE(log.count(QStringLiteral("is signed out until its password is entered again")), 2);

        // Nor does a restart send it.
        state.reset();
        // The state goes first and then the account, followed by a turn for deferred deletions, so
        // nothing of the old pair is left when the restarted one is built.
        acc.reset();
        turn();
        CountingPtr restarted = makeState(restoredAccount(), true);
        QTRY_COMPARE(restarted->state(), AccountState::SignedOut);
        // The request list is never cleared in this test, so this one comparison covers the ticks,
        // the new sign-in and the restart together.
        QCOMPARE(refusedRequests(), sent);
    }

    void signOutByUiDeletesTheSecret()
    {
        auto creds = new TestHttpCredentials(alice, QStringLiteral("secret"));
        AccountPtr acc = makeCredentialsAccount(_server->url(), {{QStringLiteral("user"), alice}}, creds);
        const QString entry = accountEntry(acc, alice);
        _keychain->setValue(Theme::instance()->appName(), entry, "secret");
        // A session cookie could keep the login going without a password, so signing out has to
        // clear it as well as the secret.
        acc->networkAccessManager()->cookieJar()->setCookiesFromUrl({QNetworkCookie("session", "1")}, _server->url());
        CountingPtr state = makeState(acc, false);

        state->signOutByUi();
        QCOMPARE(state->state(), AccountState::SignedOut);
        QVERIFY(acc->networkAccessManager()->cookieJar()->cookiesForUrl(_server->url()).isEmpty());
        // The cookies are gone at once, but the keychain entry is given time to go.
        QTRY_VERIFY(!_keychain->contains(Theme::instance()->appName(), entry));
    }

    void invalidCredentialsAsk_data()
    {
        QTest::addColumn<bool>("refreshToken");
        QTest::addColumn<int>("loginsNotAccepted");
        QTest::newRow("declined prompt") << false << 0;
        QTest::newRow("refresh token") << true << 0;
        QTest::newRow("first login refused") << false << 1;
        // A browser that grants every login at once would otherwise start one after another.
        QTest::newRow("second login refused") << false << 2;
    }
    void invalidCredentialsAsk()
    {
        QFETCH(bool, refreshToken);
        QFETCH(int, loginsNotAccepted);
        auto creds = new TestHttpCredentials(alice, QStringLiteral("secret"));
        if (refreshToken)
            creds->setRefreshToken(QStringLiteral("refresh"));
        creds->setLoginsNotAccepted(loginsNotAccepted);
        AccountPtr acc = makeCredentialsAccount(_server->url(), {{QStringLiteral("user"), alice}}, creds);
        CountingPtr state = makeState(acc, false);
        // Attached before the result is fed, because the prompt is asked for within that call and
        // the counts below are compared without waiting.
        QSignalSpy asked(creds, &AbstractCredentials::asked);

        // The credentials decide what follows. A refresh token is tried silently, after two logins
        // that were not accepted no prompt opens by itself, and in the other rows the prompt opens
        // once and is declined, which signs the account out.
        state->slotConnectionValidatorResult(ConnectionValidator::CredentialsWrong, {});
        if (refreshToken) {
            QCOMPARE(asked.count(), 0);
            QVERIFY(creds->isRenewing());
            QCOMPARE(state->state(), AccountState::AskingCredentials);
        } else if (loginsNotAccepted > 1) {
            QCOMPARE(asked.count(), 0);
            QCOMPARE(state->state(), AccountState::AskingCredentials);
            // The user's own "Log in" asks.
            state->signIn();
            QCOMPARE(asked.count(), 1);
        } else {
            QCOMPARE(asked.count(), 1);
            QCOMPARE(state->state(), AccountState::SignedOut);
        }
    }

    void signOutByUiClosesThePushConnection()
    {
        PushServer *push = _server->enablePush();
        QVERIFY(push);
        AccountPtr acc = account();
        CountingPtr state = makeState(acc, false);
        // Set before the capabilities bring push up. The wait at the end of the test is five times
        // this interval.
        acc->setPushNotificationsReconnectInterval(20);
        acc->setCapabilities(_server->capabilities().toVariantMap());
        QTRY_VERIFY(acc->pushNotifications() && acc->pushNotifications()->isReady());

        state->signOutByUi();
        QVERIFY(!acc->pushNotifications());
        // Counted after signing out, so that only a connection made later can change the number.
        const int connections = push->connectionCount();
        QTest::qWait(100);
        QCOMPARE(push->connectionCount(), connections);
    }

    void navigationApps()
    {
        _server->setNavigationApps(twoApps());
        CountingPtr state = makeState(account(), false);
        QSignalSpy fetched(state.data(), &AccountState::hasFetchedNavigationApps);

        state->fetchNavigationApps();
        QTRY_COMPARE(fetched.count(), 1);
        // A copy, since the list it comes from is a temporary that is gone after this line.
        HttpRequest first = _server->requests("GET", appsPath).last();
        QCOMPARE(first.query.queryItemValue(QStringLiteral("absolute")), QStringLiteral("true"));
        QCOMPARE(first.query.queryItemValue(QStringLiteral("format")), QStringLiteral("json"));
        QCOMPARE(first.header("Ocs-APIREQUEST"), QByteArray("true"));
        // No list has been received yet, so there is no ETag to send. The one stored from this
        // reply goes out with the second request below.
        QVERIFY(first.header("If-None-Match").isEmpty());
        QCOMPARE(state->navigationAppsEtagResponseHeader(), _server->navigationAppsEtag());
        QCOMPARE(state->appList().size(), 2);
        QCOMPARE(state->findApp(QStringLiteral("files"))->url(), QUrl(QStringLiteral("https://cloud.example/apps/files/")));
        QVERIFY(!state->findApp(QString()));
        // Watches the entry without owning it, to see below that replacing the list really deletes
        // it.
        QPointer<AccountApp> files = state->findApp(QStringLiteral("files"));

        // Unchanged: 304, the list stays, no signal.
        state->fetchNavigationApps();
        QTRY_COMPARE(_server->requests("GET", appsPath).size(), 2);
        // An unchanged list sends no signal to wait for, so the test allows some time for a wrong
        // one before it compares the count.
        QTest::qWait(50);
        QCOMPARE(_server->requests("GET", appsPath).last().header("If-None-Match"), _server->navigationAppsEtag());
        QCOMPARE(fetched.count(), 1);
        QCOMPARE(state->appList().size(), 2);

        // Changed: the old entries go on a later turn.
        _server->setNavigationApps(QJsonArray{twoApps().first()});
        // The list now differs from the one whose ETag is stored, so the reply carries a new list
        // instead of a 304 and the signal comes a second time.
        state->fetchNavigationApps();
        QTRY_COMPARE(fetched.count(), 2);
        QCOMPARE(state->appList().size(), 1);
        QTRY_VERIFY(!files);
    }

    void connectingFetchesNavigationAppsTwice()
    {
        CountingPtr state = makeState(account(), false);
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        QCOMPARE(state->state(), AccountState::Connected);
        QTRY_COMPARE(_server->requests("GET", appsPath).size(), 2);
        // The wait above ends as soon as two requests are there. This pause leaves room for a
        // third, which the last comparison would catch.
        QTest::qWait(50);
        QCOMPARE(_server->requests("GET", appsPath).size(), 2);
    }
};

// Provides main() with an application object, which the event loop and the network need. The moc
// file is included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestAccountState)
#include "testaccountstate.moc"
