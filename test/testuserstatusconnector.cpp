// SPDX-License-Identifier: GPL-2.0-or-later
#include "fixedclock.h"
#include "netfixture.h"
#include "ocsuserstatusconnector.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// The status is read from this path; the tests append /status, /message, /message/custom or
// /message/predefined for the requests that change it.
const QString statusPath = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/user_status");

// Sets the type and the word; the remaining fields keep their defaults, as they play no part for
// an end-of rule.
ClearAt endOf(const QString &word)
{
    ClearAt clearAt;
    clearAt._type = ClearAtType::EndOf;
    clearAt._endof = word;
    return clearAt;
}

// A body that is no JSON object gives an empty object. A key missing from it reads as undefined,
// which is not the same as null.
QJsonObject bodyOf(const HttpRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}
} // namespace

// Each test talks to its own server through a connector of its own, made by connector() next to
// the one the account keeps for itself.
class TestUserStatusConnector : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;
    AccountPtr _account;

    // A new connector starts out as Online without a message. The tests build on that when they
    // check what counts as a change.
    std::shared_ptr<OcsUserStatusConnector> connector()
    {
        return std::make_shared<OcsUserStatusConnector>(_account);
    }

private Q_SLOTS:
    void init()
    {
        // A fresh server per test, so that stray requests of the previous account stay out of the counts.
        _server = std::make_unique<TestServer>();
        QVERIFY(startServer(*_server));
        // The feature and its emoji support are switched on for all tests; errorsAreMapped and
        // customMessageNeedsEmojiSupport take them away again.
        _server->capabilities().insert(QStringLiteral("user_status"),
            QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("supports_emoji"), true}});
        // Four entries for predefinedStatuses(): a complete one, a number that is no status at
        // all, one without message and with a null clear-at, and one with an unknown clear type.
        _server->predefinedStatuses() = QJsonArray{
            QJsonObject{{QStringLiteral("id"), QStringLiteral("meeting")}, {QStringLiteral("icon"), QStringLiteral("📅")},
                {QStringLiteral("message"), QStringLiteral("In a meeting")},
                {QStringLiteral("clearAt"), QJsonObject{{QStringLiteral("type"), QStringLiteral("period")}, {QStringLiteral("time"), 3600}}}},
            42,
            QJsonObject{{QStringLiteral("id"), QStringLiteral("vacation")}, {QStringLiteral("clearAt"), QJsonValue::Null}},
            QJsonObject{{QStringLiteral("id"), QStringLiteral("odd")},
                {QStringLiteral("clearAt"), QJsonObject{{QStringLiteral("type"), QStringLiteral("sometime")}}}}};
        _account = makeAccount(*_server, QStringLiteral("alice"), QStringLiteral("secret"));
        _account->setCapabilities(_server->capabilities().toVariantMap());
        // The account's own connector fetches once at once; keep it out of the counts.
        QTRY_COMPARE(_server->requests("GET", statusPath).size(), 1);
        // Cleared after that fetch has arrived. Done earlier, the late request would be counted in
        // the test.
        _server->clearRequests();
    }

    void fetchReadsTheStatus_data()
    {
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("hasClearAt");
        QTest::addColumn<bool>("changed");
        // Status words are read without regard to case, message and icon lose their outer spaces,
        // and a bare number becomes a timestamp rule.
        QTest::newRow("dnd in capitals, trimmed, clear-at number")
            << QJsonObject{{"status", "DND"}, {"message", "  busy  "}, {"icon", " x "}, {"clearAt", 1700000000}}
            << int(UserStatus::OnlineStatus::DoNotDisturb) << "busy" << true << true;
        // An unknown word falls back to Online. That equals the state a new connector starts with,
        // so no change is reported.
        QTest::newRow("unknown status, null clear-at")
            << QJsonObject{{"status", "sleeping"}, {"clearAt", QJsonValue::Null}} << int(UserStatus::OnlineStatus::Online) << ""
            << false << false;
        // Away differs from the initial Online, so this row expects the change signal without any
        // message.
        QTest::newRow("away") << QJsonObject{{"status", "away"}} << int(UserStatus::OnlineStatus::Away) << "" << false << true;
    }

    void fetchReadsTheStatus()
    {
        QFETCH(QJsonObject, data);
        QFETCH(bool, hasClearAt);
        QFETCH(bool, changed);
        // Replaces alice's whole status on the server, so keys absent from the row are absent from
        // the reply.
        _server->userStatus(QStringLiteral("alice")) = data;
        auto c = connector();
        QSignalSpy fetched(c.get(), &UserStatusConnector::userStatusFetched);
        QSignalSpy serverChanged(c.get(), &UserStatusConnector::serverUserStatusChanged);

        c->fetchUserStatus();
        c->fetchUserStatus(); // dropped while the first runs
        QTRY_COMPARE(fetched.count(), 1);
        QCOMPARE(_server->requests("GET", statusPath).size(), 1);
        const UserStatus status = c->userStatus();
        // QTEST reads the expected value from the named column itself, which is why "state" and
        // "message" have no QFETCH above.
        QTEST(int(status.state()), "state");
        QTEST(status.message(), "message");
        QCOMPARE(bool(status.clearAt()), hasClearAt);
        // The row with a clear-at is also the one with an icon, so the trimmed " x " is checked
        // here.
        if (hasClearAt) {
            QCOMPARE(status.clearAt()->_type, ClearAtType::Timestamp);
            QCOMPARE(status.clearAt()->_timestamp, quint64(1700000000));
            QCOMPARE(status.icon(), QStringLiteral("x"));
        }
        // userStatusFetched comes with any successful fetch; serverUserStatusChanged needs a
        // status that differs from the one held before.
        QCOMPARE(serverChanged.count(), changed ? 1 : 0);
    }

    // Each operation must report its own error code for the same HTTP 500, and a missing
    // capability must be noticed before anything is sent.
    void errorsAreMapped()
    {
        auto c = connector();
        QSignalSpy errors(c.get(), &UserStatusConnector::error);
        for (const char *method : {"GET", "DELETE"}) {
            ServerFault fault;
            fault.method = method;
            // Fetching reads the status path itself, while clearing deletes the /message below it,
            // so each method needs its fault at its own path.
            fault.path = QLatin1String(method) == QLatin1String("GET") ? statusPath : statusPath + QStringLiteral("/message");
            fault.status = 500;
            _server->addFault(fault);
        }
        c->fetchUserStatus();
        // Waiting for the first error before the next call fixes the order in which the spy holds
        // the two.
        QTRY_COMPARE(errors.count(), 1);
        c->clearMessage();
        QTRY_COMPARE(errors.count(), 2);
        QCOMPARE(errors.at(0).at(0).value<UserStatusConnector::Error>(), UserStatusConnector::Error::CouldNotFetchUserStatus);
        QCOMPARE(errors.at(1).at(0).value<UserStatusConnector::Error>(), UserStatusConnector::Error::CouldNotClearMessage);

        // Without the capability nothing is sent.
        _account->setCapabilities(QVariantMap());
        _server->clearRequests();
        auto unsupported = connector();
        QSignalSpy unsupportedErrors(unsupported.get(), &UserStatusConnector::error);
        unsupported->fetchUserStatus();
        unsupported->setUserStatus(UserStatus());
        // Compared without waiting: both calls must report the error before they return.
        QCOMPARE(unsupportedErrors.count(), 2);
        QCOMPARE(unsupportedErrors.at(0).at(0).value<UserStatusConnector::Error>(), UserStatusConnector::Error::UserStatusNotSupported);
        QVERIFY(_server->requests().isEmpty());
    }

    // Four entries go in and three come out in the server's order, so "vacation" is at 1 and "odd"
    // at 2.
    void predefinedStatuses()
    {
        auto c = connector();
        QSignalSpy fetched(c.get(), &UserStatusConnector::predefinedStatusesFetched);
        c->fetchPredefinedStatuses();
        QTRY_COMPARE(fetched.count(), 1);
        const auto statuses = fetched.first().first().value<QVector<UserStatus>>();
        QCOMPARE(statuses.size(), 3); // the number is skipped
        QCOMPARE(statuses.at(0).clearAt()->_period, 3600);
        QVERIFY(statuses.at(0).messagePredefined());
        // A missing message is replaced by a default text; the null clear-at next to it means no
        // rule at all.
        QCOMPARE(statuses.at(1).message(), QStringLiteral("No message"));
        QVERIFY(!statuses.at(1).clearAt());
        // An unknown clear type still gives a clear-at: a zero period, which is "now".
        QCOMPARE(statuses.at(2).clearAt()->_type, ClearAtType::Period);
        QCOMPARE(statuses.at(2).clearAt()->_period, 0);
    }

    // Covers how a clear rule becomes a point in time, counted from a given "now". 9 December 2026
    // is a Wednesday and 7 December a Monday.
    void clearAtConversion_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<ClearAt>("clearAt");
        QTest::addColumn<QDateTime>("expected");
        const QDateTime wednesday(QDate(2026, 12, 9), QTime(15, 30));
        const QDateTime monday(QDate(2026, 12, 7), QTime(9, 0));
        // Sets no type, so this row also depends on Period being the default of a new ClearAt:
        // 15:30 plus 600 s gives 15:40.
        ClearAt period;
        period._period = 600;
        QTest::newRow("period") << wednesday << period << wednesday.addSecs(600);
        QTest::newRow("end of day") << wednesday << endOf(QStringLiteral("day")) << QDateTime(QDate(2026, 12, 10), QTime(0, 0));
        // A week ends at midnight when the next Monday begins, here 14 December.
        QTest::newRow("end of week, Wednesday") << wednesday << endOf(QStringLiteral("week")) << QDateTime(QDate(2026, 12, 14), QTime(0, 0));
        // On a Monday the end is a full week away and not the midnight that has just passed.
        QTest::newRow("end of week, Monday") << monday << endOf(QStringLiteral("week")) << QDateTime(QDate(2026, 12, 14), QTime(0, 0));
        // A word that isn't known adds nothing, so the result is "now" itself.
        QTest::newRow("unknown word") << wednesday << endOf(QStringLiteral("year")) << wednesday;
    }

    void clearAtConversion()
    {
        QFETCH(QDateTime, now);
        QFETCH(ClearAt, clearAt);
        QFETCH(QDateTime, expected);
        QCOMPARE(OcsUserStatusConnector::clearAtToTimestamp(clearAt, now), quint64(expected.toSecsSinceEpoch()));
    }

    // State and message travel in separate requests. The first part changes one of them, the
    // second part both.
    void setSendsOnlyWhatChanged()
    {
        auto c = connector();
        const QDateTime now(QDate(2026, 12, 9), QTime(15, 30));
        // Fixes the time from which "end of day" is worked out in the second part.
        c->setDateTimeProvider(std::make_unique<FixedClock>(now));
        QSignalSpy set(c.get(), &UserStatusConnector::userStatusSet);

        // Same state, custom message: only the message goes out.
        c->setUserStatus(UserStatus(QString(), QStringLiteral("Lunch"), QStringLiteral("🍕"), UserStatus::OnlineStatus::Online, false));
        // One userStatusSet per answered request: one here, two in the second part.
        QTRY_COMPARE(set.count(), 1);
        QCOMPARE(_server->requests("PUT", statusPath + QStringLiteral("/status")).size(), 0);
        const auto custom = _server->requests("PUT", statusPath + QStringLiteral("/message/custom"));
        QCOMPARE(custom.size(), 1);
        QCOMPARE(bodyOf(custom.first()).value(QStringLiteral("message")).toString(), QStringLiteral("Lunch"));
        // The key must be there with an explicit null: isNull() is false for a missing key.
        QVERIFY(bodyOf(custom.first()).value(QStringLiteral("clearAt")).isNull());
        QTRY_COMPARE(c->userStatus().message(), QStringLiteral("Lunch"));

        // New state and predefined message: both at once; a second call meanwhile is dropped.
        set.clear();
        QSignalSpy fetched(c.get(), &UserStatusConnector::userStatusFetched);
        // The state as each answer leaves it; the re-fetch may race the state's own request.
        QVector<UserStatus::OnlineStatus> statesWhenSet;
        // Read inside the signal, since by the time the test looks again the re-fetch may have
        // replaced the status.
        connect(c.get(), &UserStatusConnector::userStatusSet, this, [&] { statesWhenSet.append(c->userStatus().state()); });
        // A predefined message is named by its id; text and icon stay empty because the server
        // knows them.
        const UserStatus meeting(QStringLiteral("meeting"), QString(), QString(), UserStatus::OnlineStatus::DoNotDisturb, true,
                                 endOf(QStringLiteral("day")));
        c->setUserStatus(meeting);
        c->setUserStatus(meeting);
        QTRY_COMPARE(set.count(), 2);
        // The message's answer starts a re-fetch, which replaces the status once it is in.
        QTRY_COMPARE(fetched.count(), 1);
        QCOMPARE(_server->requests("PUT", statusPath + QStringLiteral("/status")).size(), 1);
        const auto predefined = _server->requests("PUT", statusPath + QStringLiteral("/message/predefined"));
        QCOMPARE(predefined.size(), 1);
        // The rule goes out as an absolute time in seconds: the end of 9 December is 00:00 on 10
        // December.
        QCOMPARE(bodyOf(predefined.first()).value(QStringLiteral("clearAt")).toInt(),
                 int(QDateTime(QDate(2026, 12, 10), QTime(0, 0)).toSecsSinceEpoch()));
        QVERIFY(statesWhenSet.contains(UserStatus::OnlineStatus::DoNotDisturb));
    }

    void customMessageNeedsEmojiSupport()
    {
        // The feature stays enabled and just the emoji support is gone, so the error must come
        // from that check.
        _server->capabilities().insert(QStringLiteral("user_status"), QJsonObject{{QStringLiteral("enabled"), true}});
        _account->setCapabilities(_server->capabilities().toVariantMap());
        _server->clearRequests();
        auto c = connector();
        QSignalSpy errors(c.get(), &UserStatusConnector::error);
        c->setUserStatus(UserStatus(QString(), QStringLiteral("Hi"), QString(), UserStatus::OnlineStatus::Online, false));
        // Refused even though the icon is empty, and at once: the error is there when the call
        // returns.
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().value<UserStatusConnector::Error>(), UserStatusConnector::Error::EmojisNotSupported);
        // Looks at PUT alone, so a fetch by the account's own connector doesn't disturb the check.
        QVERIFY(_server->requests("PUT").isEmpty());
    }

    void clearMessageKeepsTheState()
    {
        _server->userStatus(QStringLiteral("alice")) = QJsonObject{{"status", "away"}, {"message", "out"}};
        auto c = connector();
        QSignalSpy fetched(c.get(), &UserStatusConnector::userStatusFetched);
        QSignalSpy cleared(c.get(), &UserStatusConnector::messageCleared);
        // Loads "away" and "out" first. On a fresh connector the message would be empty anyway and
        // the state check would have nothing to keep.
        c->fetchUserStatus();
        QTRY_COMPARE(fetched.count(), 1);
        c->clearMessage();
        QTRY_COMPARE(cleared.count(), 1);
        QCOMPARE(c->userStatus().message(), QString());
        QCOMPARE(c->userStatus().state(), UserStatus::OnlineStatus::Away);
    }
};

// No window or font is used here, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(TestUserStatusConnector)
#include "testuserstatusconnector.moc"
