// SPDX-License-Identifier: GPL-2.0-or-later
// Incoming calls: the checker that asks the chat server who takes part, and the ringing
// notification window around it.
#include "callstatechecker.h"
#include "jsonapijob.h"
#include "callstateendpoint.h"
#include "manualclock.h"
#include "netfixture.h"
#include "pngdata.h"
#include "screenshot.h"
#include "systray.h"
#include "trayqml.h"
#include "urlrecorder.h"

#include "accountstate.h"

#include <QJsonArray>
#include <algorithm>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;
using namespace std::chrono_literals;

namespace {
const QString token = QStringLiteral("k8fj2x");
// Both prefixes end in a slash, so a test gets the full request path by appending the token alone.
const QString v1Path = QStringLiteral("/ocs/v2.php/apps/confab/api/v1/call/");
const QString v4Path = QStringLiteral("/ocs/v2.php/apps/confab/api/v4/call/");
// The (?i) makes the match ignore case. Both window tests hand this pattern to the QML guard
// before they open a window, because the ringtone can bring up sound warnings that say nothing
// about the call.
const QRegularExpression audioWarnings(QStringLiteral("(?i)audio|media|pulse|gstreamer|sound|alsa|player"));

// Makes one object per id, so participants("actorId", {"bob"}) gives [{"actorId": "bob"}] and an
// empty id list gives an empty array. The key is a parameter because it depends on the server
// version, and one test row uses the wrong one on purpose.
QJsonArray participants(const QString &key, const QStringList &ids)
{
    QJsonArray list;
    for (const QString &id : ids)
        list.append(QJsonObject{{key, id}});
    return list;
}

// A connected account of alice on a server that answers the call state.
struct CallFixture
{
    // Members are built in this order and destroyed in reverse. The clock therefore exists before
    // anything else in the fixture, and the server exists before the endpoint that takes its
    // address.
    ManualClock clock;
    TestServer server;
    CallStateEndpoint calls{&server};
    AccountPtr account;
    AccountStatePtr state;

    explicit CallFixture(const QString &serverVersion = QStringLiteral("22.0.0"))
    {
        // The server must be running before makeAccount() derives an account from it. The version
        // is set before the account state is created, so a checker sees it from the first request
        // on.
        startServer(server);
        account = makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
        account->setServerVersion(serverVersion);
        state = AccountStatePtr(new AccountState(account));
        // The state is set by hand, so tests need not wait for a login.
        // checksNeedAConnectionAndAToken() later sets it back to Disconnected.
        state->setState(AccountState::Connected);
    }

    // Counts requests since the server started, never resetting, so a second check shows up as 2.
    // The prefix is the part that v1Path and v4Path share, which leaves out requests to other
    // paths of the server.
    int checks() const
    {
        return int(std::count_if(server.requests().cbegin(), server.requests().cend(),
                                 [](const HttpRequest &r) { return r.path.startsWith(QLatin1String("/ocs/v2.php/apps/confab/")); }));
    }
};

// True once the checker's request has answered and gone.
bool answered(CallStateChecker &checker)
{
    // This is also true when no job was ever started. Callers therefore wait for the request to
    // show up in checks() first, and only then use this to know that the reply has been handled.
    // It gives up with false after 5 seconds.
    return QTest::qWaitFor([&checker] { return !checker.findChild<JsonApiJob *>(); }, 5000);
}

// Builds one entry of the dialog's "links" list. Only the verb "WEB" marks it as primary, and the
// image sources stay empty.
QVariantMap link(const QString &label, const QByteArray &verb, const QString &url)
{
    return {{QStringLiteral("imageSource"), QString()}, {QStringLiteral("imageSourceHovered"), QString()},
            {QStringLiteral("label"), label}, {QStringLiteral("link"), url}, {QStringLiteral("primary"), verb == "WEB"},
            {QStringLiteral("verb"), verb}};
}
} // namespace

// Runs the checker and the dialog that contains it against a local test server. Time moves only
// where a test advances the fixture's manual clock, so the minute of ringing passes at once, while
// replies still arrive through the event loop and are awaited with QTRY macros. The first tests
// drive a bare CallStateChecker through its account state and token, and the last two open the
// real QML window and watch it close.
class TestCallStateChecker : public QObject
{
    Q_OBJECT

    // The notification window as the tray object makes it.
    static QPointer<QQuickWindow> openNotification(TrayQml &qml, AccountState *state, const QString &avatar = QString())
    {
        QQmlComponent component(&qml.engine, QUrl(QStringLiteral("qrc:/qml/src/gui/tray/CallNotificationDialog.qml")));
        // The properties are set before the component completes, so the dialog's bindings and
        // handlers start with the call data in place. The account state is cast to QObject pointer
        // because the variant has to carry that type.
        QObject *object = component.createWithInitialProperties(
            {{QStringLiteral("accountState"), QVariant::fromValue(static_cast<QObject *>(state))},
             {QStringLiteral("parleyNotificationData"),
              QVariantMap{{QStringLiteral("conversationToken"), token}, {QStringLiteral("messageId"), QStringLiteral("17")},
                          {QStringLiteral("messageSent"), QString()}, {QStringLiteral("userAvatar"), avatar}}},
             {QStringLiteral("links"),
              QVariantList{link(QStringLiteral("Answer call"), "WEB", QStringLiteral("https://chat.example/call/k8fj2x")),
                           link(QStringLiteral("Reply"), "REPLY", QStringLiteral("https://chat.example/reply"))}},
             {QStringLiteral("subject"), QStringLiteral("Bob is calling you")},
             {QStringLiteral("link"), QStringLiteral("https://chat.example/call/k8fj2x")}});
        if (!object)
            qWarning() << component.errorString();
        // A component that fails to load gives null here, after its errors were printed, so
        // callers must check the result. The returned QPointer turns null once the window is
        // destroyed, which is how the tests see it close.
        return qobject_cast<QQuickWindow *>(object);
    }

private Q_SLOTS:
    void versionChoosesPathAndKey_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("key");
        QTest::newRow("21") << "21.0.0" << v1Path << "userId";
        QTest::newRow("22") << "22.0.0" << v4Path << "actorId";
    }

    // Alice's own id in the list must end the ringing. That happens only if the checker reads the
    // key that belongs to the version, and the request count then confirms the path.
    void versionChoosesPathAndKey()
    {
        QFETCH(QString, version);
        QFETCH(QString, path);
        QFETCH(QString, key);
        CallFixture fixture(version);
        fixture.calls.setParticipants(token, participants(key, {QStringLiteral("bob"), QStringLiteral("alice")}));
        CallStateChecker checker;
        checker.setAccountState(fixture.state.data());
        checker.setToken(token);
        QSignalSpy stop(&checker, &CallStateChecker::stopNotifying);

        // Advancing by exactly one interval makes the first check due. The stop still needs a
        // round trip to the server, hence the QTRY below.
        fixture.clock.advance(CallStateChecker::statusCheckInterval);
        QTRY_COMPARE(stop.count(), 1);
        QCOMPARE(fixture.server.requests("GET", path + token).size(), 1);
        QVERIFY(!checker.checking());
    }

    // Only two answers end the ringing: an empty list, and a list with the account's own id. Every
    // failed or malformed reply in these rows leaves it going, so that a bad answer does not
    // silence a call.
    void participantsDecide_data()
    {
        QTest::addColumn<QJsonValue>("data");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("stops");
        QTest::newRow("nobody left") << QJsonValue(QJsonArray()) << 200 << true;
        QTest::newRow("joined elsewhere") << QJsonValue(participants("actorId", {"alice"})) << 200 << true;
        QTest::newRow("others only") << QJsonValue(participants("actorId", {"bob", "carol"})) << 200 << false;
        // The fixture reports version 22, where "actorId" counts, so alice under "userId" is not
        // recognised and the list reads as others only.
        QTest::newRow("own id under the old key") << QJsonValue(participants("userId", {"alice"})) << 200 << false;
        // The data is the same empty list that stops the ringing in the first row, so here the
        // status alone makes the difference.
        QTest::newRow("server error") << QJsonValue(QJsonArray()) << 500 << false;
        QTest::newRow("data is no list") << QJsonValue(QJsonObject{{"actorId", "x"}}) << 200 << false;
        // Undefined is a marker for the test body, which then serves a reply that has "meta" but
        // no "data".
        QTest::newRow("data missing") << QJsonValue(QJsonValue::Undefined) << 200 << false;
    }

    void participantsDecide()
    {
        QFETCH(QJsonValue, data);
        QFETCH(int, status);
        QFETCH(bool, stops);
        CallFixture fixture;
        if (!data.isUndefined())
            fixture.calls.setParticipants(token, data);
        else
            fixture.server.addRoute("GET", v4Path + token, true, [](const HttpRequest &, const QString &) {
                return TestServer::jsonReply(200, QJsonDocument(QJsonObject{{"ocs", QJsonObject{{"meta", QJsonObject{{"statuscode", 200}}}}}}));
            });
        if (status != 200) {
            ServerFault fault;
            fault.method = "GET";
            fault.path = v4Path + token;
            fault.status = status;
            fixture.server.addFault(fault);
        }
        CallStateChecker checker;
        checker.setAccountState(fixture.state.data());
        checker.setToken(token);
        QSignalSpy stop(&checker, &CallStateChecker::stopNotifying);

        fixture.clock.advance(CallStateChecker::statusCheckInterval);
        // The request has to be seen before answered() is asked, since that is also true while no
        // job exists yet. Once both hold, the signal count below is settled and can be compared
        // without waiting.
        QTRY_COMPARE(fixture.checks(), 1);
        QVERIFY(answered(checker));
        QCOMPARE(stop.count(), stops ? 1 : 0);
        QCOMPARE(checker.checking(), !stops);

        // An open call is asked about again; a decided one is not.
        fixture.clock.advance(CallStateChecker::statusCheckInterval);
        // For a decided call the count is already 1 and this passes at once. For an open one it
        // waits for the second request.
        QTRY_COMPARE(fixture.checks(), stops ? 1 : 2);
        QVERIFY(answered(checker));
        QCOMPARE(stop.count(), stops ? 1 : 0);
    }

    // Setting the token again restarts the minute, even when it is the same token. The reset comes
    // at 50 s, so at 100 s only 50 s have passed and the ringing goes on, and at 110 s the full 60
    // s are over. Without the restart it would have stopped at 60 s.
    void ringsAMinuteFromTheLastToken()
    {
        CallFixture fixture;
        // With only bob in the call no check can end the ringing, so the one stop must come from
        // the timeout.
        fixture.calls.setParticipants(token, participants("actorId", {"bob"}));
        CallStateChecker checker;
        checker.setAccountState(fixture.state.data());
        checker.setToken(token);
        QSignalSpy stop(&checker, &CallStateChecker::stopNotifying);

        fixture.clock.advance(50s);
        checker.setToken(token);
        fixture.clock.advance(50s);
        QCOMPARE(stop.count(), 0);
        fixture.clock.advance(10s);
        QCOMPARE(stop.count(), 1);
        QVERIFY(!checker.checking());
    }

    void checksNeedAConnectionAndAToken()
    {
        CallFixture fixture;
        CallStateChecker checker;
        checker.setAccountState(fixture.state.data());
        fixture.clock.advance(CallStateChecker::statusCheckInterval); // no token yet
        // Going offline comes before setting the token. The other way round, the checker would for
        // a moment have both a connection and a token.
        fixture.state->setState(AccountState::Disconnected);
        checker.setToken(token);
        fixture.clock.advance(CallStateChecker::statusCheckInterval);
        QTest::qWait(0);
        QCOMPARE(fixture.checks(), 0);
    }

    void tokenStaysOneSegment()
    {
        CallFixture fixture;
        CallStateChecker checker;
        checker.setAccountState(fixture.state.data());
        // Left unescaped, the "../" parts would climb out of the call path, "?" would start a
        // query and "#" a fragment. The checks below demand that all of it stays a single path
        // segment.
        checker.setToken(QStringLiteral("../../../index.php?x=1#y"));
        fixture.clock.advance(CallStateChecker::statusCheckInterval);
        QTRY_COMPARE(fixture.checks(), 1);
        const auto isCallCheck = [](const HttpRequest &r) { return r.path.startsWith(QLatin1String("/ocs/v2.php/apps/confab/")); };
        // Dereferencing the result is fine because the predicate is the one checks() uses, and
        // that has just counted one match.
        const HttpRequest request = *std::find_if(fixture.server.requests().cbegin(), fixture.server.requests().cend(), isCallCheck);
        QVERIFY2(request.path.startsWith(v4Path), qPrintable(request.path));
        QVERIFY2(!request.path.mid(v4Path.size()).contains(QLatin1Char('/')), qPrintable(request.path));
        // A query as such is accepted. Only the "x" from inside the token must not turn up as a
        // parameter.
        QVERIFY(request.query.isEmpty() || !request.query.hasQueryItem(QStringLiteral("x")));
    }

    void notificationWindow()
    {
        CallFixture fixture;
        fixture.calls.setParticipants(token, participants("actorId", {"bob"}));
        TrayQml qml;
        qml.guard.allow(audioWarnings);
        UrlRecorder urls;

        QPointer<QQuickWindow> window = openNotification(qml, fixture.state.data());
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QVERIFY(window->width() >= 240);
        QVERIFY(window->flags() & Qt::FramelessWindowHint);
        QVERIFY(window->flags() & Qt::WindowStaysOnTopHint);
        QObject *ringtone = window->findChild<QObject *>(QStringLiteral("ringtone"));
        QVERIFY(ringtone);
        QCOMPARE(ringtone->property("loops").toInt(), 9);
        QCOMPARE(ringtone->property("source").toUrl(), QUrl(QStringLiteral("qrc:///client/theme/call-notification.wav")));
        QVERIFY(QFile::exists(QStringLiteral(":/client/theme/call-notification.wav")));
        auto *checker = window->findChild<CallStateChecker *>();
        // The checker is found inside the window and already runs, so opening the dialog is enough
        // to start the checks.
        QVERIFY(checker && checker->checking());
        QCOMPARE(checker->token(), token);
        QCOMPARE(checker->accountState(), fixture.state.data());

        // Only the web link answers; "Reply" gets no button.
        QQuickItem *content = window->contentItem();
        // Texts, button widths and the screenshot depend on the finished layout, so the window
        // must be exposed first.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QStringList texts = TrayQml::visibleTexts(window);
        QVERIFY(texts.contains(QStringLiteral("Bob is calling you")));
        QVERIFY(texts.contains(QStringLiteral("Answer call")));
        QVERIFY(texts.contains(QStringLiteral("Decline")));
        QVERIFY(!texts.contains(QStringLiteral("Reply")));
        // No shown button's text is cut.
        int buttons = 0;
        for (const QString &name : {QStringLiteral("answerButton"), QStringLiteral("declineButton")}) {
            // Several items can share an object name, so the index runs until findItem() returns
            // null. Hidden ones are skipped, and the total must come to two: one answer button for
            // the "WEB" link and one decline button.
            for (int i = 0; QQuickItem *button = TrayQml::findItem(window->contentItem(), name, i); ++i) {
                if (!button->isVisible())
                    continue;
                ++buttons;
                // The implicit width is what the whole label needs, so a button narrower than that
                // would cut its text.
                QVERIFY2(button->implicitWidth() <= button->width(), qPrintable(button->property("text").toString()));
            }
        }
        QCOMPARE(buttons, 2);
        QVERIFY(saveScreenshot(window.data(), QStringLiteral("call-notification")));

        // Still ringing after a check that finds only others.
        fixture.clock.advance(CallStateChecker::statusCheckInterval);
        QTRY_COMPARE(fixture.checks(), 1);
        QVERIFY(window);

        QQuickItem *answer = TrayQml::findItem(content, QStringLiteral("answerButton"));
        QVERIFY(answer);
        // Invoking the signal runs the button's handler without a mouse event, so the result does
        // not depend on window position or focus.
        QMetaObject::invokeMethod(answer, "clicked");
        // The pointer clears when the window is destroyed. From here on "content" and "answer"
        // point to deleted items and must not be used.
        QTRY_VERIFY(!window);
        QCOMPARE(urls.opened, QList<QUrl>{QUrl(QStringLiteral("https://chat.example/call/k8fj2x"))});
    }

    void declineAndTimeoutClose()
    {
        CallFixture fixture;
        fixture.calls.setParticipants(token, participants("actorId", {"bob"}));
        TrayQml qml;
        qml.guard.allow(audioWarnings);
        QTemporaryDir dir;
        const QString avatar = dir.filePath(QStringLiteral("bob.png"));
        // A real image is written to disk so that the avatar URL leads to something that loads.
        // The second window gets no avatar.
        QImage picture(64, 64, QImage::Format_ARGB32);
        picture.fill(QColor(0xe0, 0x80, 0x30));
        QVERIFY(picture.save(avatar));

        QPointer<QQuickWindow> declined = openNotification(qml, fixture.state.data(), QUrl::fromLocalFile(avatar).toString());
        QVERIFY(declined);
        QVERIFY(declined->property("usingUserAvatar").toBool());
        QVERIFY(QTest::qWaitForWindowExposed(declined));
        QVERIFY(saveScreenshot(declined.data(), QStringLiteral("call-notification-avatar")));
        // Held in its own QPointer to show that the ringtone is destroyed along with the window,
        // and so cannot play on after a decline.
        QPointer<QObject> ringtone = declined->findChild<QObject *>(QStringLiteral("ringtone"));
        QMetaObject::invokeMethod(TrayQml::findItem(declined->contentItem(), QStringLiteral("declineButton")), "clicked");
        QTRY_VERIFY(!declined);
        QVERIFY(!ringtone);

        QPointer<QQuickWindow> unanswered = openNotification(qml, fixture.state.data());
        QVERIFY(unanswered);
        // Nobody clicks and bob stays in the call, so only the timeout can close this window.
        fixture.clock.advance(CallStateChecker::notificationTimeout);
        QTRY_VERIFY(!unanswered);
    }
};

// The dialog tests need a GUI application object, which this macro creates before it runs the test
// slots.
QTEST_MAIN(TestCallStateChecker)
#include "testcallstatechecker.moc"
