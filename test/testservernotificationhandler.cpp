// SPDX-License-Identifier: GPL-2.0-or-later
// The one-shot notification poller against the test server: the ETag kept in the account
// state, the entries built from notifications (chats, calls, links), and failed answers.
#include "accountstate.h"
#include "activityapi.h"
#include "fixedclock.h"
#include "netfixture.h"
#include "servernotificationhandler.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// Used twice: to pick the poll's GETs out of the server's record and as the path of the injected
// fault. It must equal the path the handler asks for, or the check for "no request" would pass
// without testing anything.
const QString notificationsPath = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications");
// Handed to the handler as its clock and used as the default time of a notification, so the age of
// a call is exact and does not depend on how long the test runs.
const QDateTime now(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC);
// A reply cut off in the middle of the list.
const QByteArray brokenBody = "{\"ocs\":{\"meta\":{\"statuscode\":200},\"data\":[{\"notif";

// Builds one notification as the server would list it. Keys in extra are written last and replace
// the defaults, which is how the call entries get a datetime other than now.
QJsonObject notification(int id, const QString &objectType, const QString &objectId, const QJsonObject &extra = {})
{
    QJsonObject json{{QStringLiteral("notification_id"), id},
                     {QStringLiteral("object_type"), objectType},
                     {QStringLiteral("object_id"), objectId},
                     {QStringLiteral("subject"), QStringLiteral("Notification %1").arg(id)},
                     {QStringLiteral("datetime"), now.toString(Qt::ISODate)}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        json.insert(it.key(), it.value());
    return json;
}

// Only the action at index 0 is primary: actions(2) gives one primary and one ordinary POST
// action.
QJsonArray actions(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(QJsonObject{{QStringLiteral("label"), QStringLiteral("Action %1").arg(i)},
                                {QStringLiteral("link"), QStringLiteral("https://host/action/%1").arg(i)},
                                {QStringLiteral("type"), QStringLiteral("POST")},
                                {QStringLiteral("primary"), i == 0}});
    return list;
}

QJsonObject userParameter()
{
    return QJsonObject{{QStringLiteral("user"), QJsonObject{{QStringLiteral("type"), QStringLiteral("user")},
                                                            {QStringLiteral("id"), QStringLiteral("bob")},
                                                            {QStringLiteral("name"), QStringLiteral("Bob")}}}};
}

// Keeps the order of the links, so comparing the result checks the order as well as the verbs.
QByteArrayList verbs(const Activity &activity)
{
    QByteArrayList result;
    for (const ActivityLink &link : activity.links)
        result.append(link.verb);
    return result;
}
} // namespace

// Every test, and every data row, gets its own server, account and account state from init(). A
// test serves notifications or adds a fault, calls poll() and reads the recorded signals and
// requests.
class TestServerNotificationHandler : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;
    AccountPtr _account;
    // Holds the ETag between polls. Each poll makes a new handler, so what the second poll knows
    // about the first has to come from here.
    AccountStatePtr _state;

    // Runs one poll; the spies see what it reported.
    struct Poll
    {
        // QSignalSpy can be neither copied nor moved; holding it by pointer lets poll() return the
        // struct by value.
        std::unique_ptr<QSignalSpy> notifications;
        std::unique_ptr<QSignalSpy> calls;
        // Needs at least one recorded signal, since first() must not be called on an empty list.
        // Tests that expect silence look at the spies instead.
        ActivityList list() const { return notifications->first().first().value<ActivityList>(); }
        ActivityList callList() const { return calls->first().first().value<ActivityList>(); }
    };
    // Starts one fetch and returns when the handler is gone. The spies keep their records after
    // the sender's destruction, so the result can be read afterwards.
    Poll poll()
    {
        // It has no parent and is not deleted here: the handler is expected to delete itself once
        // the poll is over, and the wait below checks that.
        auto *handler = new ServerNotificationHandler(_state.data());
        handler->setDateTimeProvider(std::make_unique<FixedClock>(now));
        Poll result{std::make_unique<QSignalSpy>(handler, &ServerNotificationHandler::newNotificationList),
                    std::make_unique<QSignalSpy>(handler, &ServerNotificationHandler::newIncomingCallsList)};
        QPointer<ServerNotificationHandler> alive = handler;
        // The spies are connected before this call, so a signal sent directly from within it is
        // recorded too.
        handler->slotFetchNotifications();
        // On failure QTRY_VERIFY executes a plain return, which does not compile in a function
        // returning Poll. The lambda gives it a void function to leave; poll() then still returns
        // its spies.
        [&] { QTRY_VERIFY(!alive); }();
        return result;
    }
    QVector<HttpRequest> requests() const { return _server->requests("GET", notificationsPath); }
    void serve(const QJsonArray &list) { _server->activities().setNotifications(QStringLiteral("alice"), list); }

private Q_SLOTS:
    // The spies store the list as a QVariant and value<ActivityList>() takes it out again, which
    // needs the type to be registered before the first spy is made.
    void initTestCase() { qRegisterMetaType<ActivityList>(); }
    void init()
    {
        _server = std::make_unique<TestServer>();
        QVERIFY(startServer(*_server));
        _account = makeAccount(*_server, QStringLiteral("alice"), QStringLiteral("secret"));
        _state = AccountStatePtr(new AccountState(_account));
        _state->setState(AccountState::Connected);
    }
    // Undone in the reverse order of init(): the state was built on the account, and the account
    // points at the server.
    void cleanup()
    {
        _state.reset();
        _account.reset();
        _server.reset();
    }

    // The first poll has no ETag to send and stores the one it receives. The second sends it as
    // If-None-Match, is told that nothing changed and reports nothing, not even an empty list,
    // which would look like "no notifications".
    void etagSavesRefetching()
    {
        serve({notification(1, QStringLiteral("files"), QStringLiteral("3"))});
        Poll first = poll();
        QCOMPARE(first.list().size(), 1);
        QVERIFY(!requests().last().hasHeader("If-None-Match"));
        const QByteArray etag = _server->activities().notificationsEtag(QStringLiteral("alice"));
        QCOMPARE(_state->notificationsEtagResponseHeader(), etag);

        Poll second = poll();
        QCOMPARE(requests().last().header("If-None-Match"), etag);
        QVERIFY(second.notifications->isEmpty());
        QVERIFY(second.calls->isEmpty());
        // The unchanged answer must not wipe the stored ETag, or the poll after it would fetch the
        // full list again.
        QCOMPARE(_state->notificationsEtagResponseHeader(), etag);
    }

    void noRequestWithoutNotificationsOrConnection()
    {
        // The state is still Connected here, so the missing notifications entry is the only thing
        // that can hold the poll back.
        _account->setCapabilities(QVariantMap{{QStringLiteral("core"), QVariantMap{{QStringLiteral("pollinterval"), 60}}}});
        QVERIFY(poll().notifications->isEmpty());
        _account->setCapabilities(QVariantMap{});
        _state->setState(AccountState::Disconnected);
        QVERIFY(poll().notifications->isEmpty());
        // Covers both polls. The empty spies alone would not prove it, because an answer with an
        // unchanged ETag reports nothing either.
        QVERIFY(requests().isEmpty());
    }

    void entriesFromNotifications()
    {
        const QJsonObject user{{QStringLiteral("subjectRichParameters"), userParameter()}};
        QJsonObject ringing = user;
        // 119 s before noon is 11:58:01, the last full second at which a call still counts as
        // ringing. The other call, at 120 s or 11:58:00, is already over.
        ringing.insert(QStringLiteral("datetime"), now.addSecs(-119).toString(Qt::ISODate));
        QJsonObject over = user;
        over.insert(QStringLiteral("datetime"), now.addSecs(-120).toString(Qt::ISODate));
        // The ids run from 1 to 7 in list order, so the entry with id n is list.at(n - 1) in the
        // checks below.
        serve({notification(1, QStringLiteral("chat"), QStringLiteral("tok/42"), {{QStringLiteral("actions"), actions(1)}}),
               notification(2, QStringLiteral("room"), QStringLiteral("roomtok")),
               notification(3, QStringLiteral("chat"), QStringLiteral("plaintok")),
               notification(4, QStringLiteral("call"), QStringLiteral("calltok"), ringing),
               notification(5, QStringLiteral("call"), QStringLiteral("latetok"), over),
               notification(6, QStringLiteral("files"), QStringLiteral("9"), {{QStringLiteral("actions"), actions(2)}}),
               notification(7, QStringLiteral("files"), QStringLiteral("9"),
                            {{QStringLiteral("link"), QStringLiteral("/apps/files/?dir=/Docs&openfile=true")},
                             {QStringLiteral("shouldNotify"), false}})});
        Poll result = poll();
        const ActivityList list = result.list();
        // Calls stay in the general list as well, whether ringing or over; the ringing one is
        // reported a second time through the calls signal.
        QCOMPARE(list.size(), 7);
        for (const Activity &activity : list)
            QCOMPARE(activity.type, Activity::NotificationType);

        const Activity &chat = list.at(0);
        QCOMPARE(chat.id, 1);
        // The object id "tok/42" is split at the slash into conversation token and message id. The
        // room and the second chat have no slash and so get a token but an empty message id.
        QCOMPARE(chat.parleyNotificationData.conversationToken, QStringLiteral("tok"));
        QCOMPARE(chat.parleyNotificationData.messageId, QStringLiteral("42"));
        QCOMPARE(verbs(chat), (QByteArrayList{"REPLY", "POST"}));
        QVERIFY(chat.links.first().primary);

        for (int i : {1, 2}) {
            QVERIFY(!list.at(i).parleyNotificationData.conversationToken.isEmpty());
            QCOMPARE(list.at(i).parleyNotificationData.messageId, QString());
        }

        const Activity &call = list.at(3);
        QCOMPARE(call.parleyNotificationData.userAvatar, _server->url().toString() + QStringLiteral("/index.php/avatar/bob/128"));
        // This notification carried no actions, so the reply link is its only one. For the chat
        // above, the reply link comes before the action sent by the server.
        QCOMPARE(verbs(call), QByteArrayList{"REPLY"});
        QVERIFY(!call.links.last().primary);
        QCOMPARE(call.subjectRichParameters.value(QStringLiteral("user")).value<RichSubjectParameter>().name, QStringLiteral("Bob"));
        QVERIFY(list.at(3).shouldNotify);

        // Only the call made 119 s ago still rings, and without the reply link.
        const ActivityList calls = result.callList();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().id, 4);
        QVERIFY(calls.first().links.isEmpty());

        QCOMPARE(verbs(list.at(5)), (QByteArrayList{"POST", "POST"}));
        // Without actions from the server, an ordinary notification gets a single DELETE link
        // labelled "Dismiss".
        QCOMPARE(verbs(list.at(6)), QByteArrayList{"DELETE"});
        QCOMPARE(list.at(6).links.first().label, QStringLiteral("Dismiss"));
        QVERIFY(!list.at(6).shouldNotify);
        // The relative link is resolved against the server. Path and query are set separately
        // because setPath() would encode the question mark as part of the path.
        QUrl expected = _server->url();
        expected.setPath(QStringLiteral("/apps/files/"));
        expected.setQuery(QStringLiteral("dir=/Docs&openfile=true"));
        QCOMPARE(list.at(6).link, expected);
    }

    // An HTTP error sends no signal, whereas a 200 with an unreadable body sends both signals
    // once, each with an empty list.
    void failedAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("emits");
        QTest::newRow("server error") << 500 << QByteArray("oops") << false;
        QTest::newRow("broken body") << 200 << brokenBody << true;
    }
    void failedAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, emits);
        ServerFault fault;
        fault.method = "GET";
        fault.path = notificationsPath;
        fault.status = status;
        fault.body = body;
        _server->addFault(fault);
        Poll result = poll();
        // The counts come first: list() and callList() below may only be used when a signal was
        // recorded.
        QCOMPARE(result.notifications->size(), emits ? 1 : 0);
        QCOMPARE(result.calls->size(), emits ? 1 : 0);
        if (emits) {
            QVERIFY(result.list().isEmpty());
            QVERIFY(result.callList().isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TestServerNotificationHandler)
#include "testservernotificationhandler.moc"
