// SPDX-License-Identifier: GPL-2.0-or-later
// The user-status page and its model against the test server's user-status API: what it
// fetches, what it sends and when, the clear-after texts and the errors.
#include "accountmanager.h"
#include "fixedclock.h"
#include "netfixture.h"
#include "ocsuserstatusconnector.h"
#include "screenshot.h"
#include "systray.h"
#include "trayqml.h"
#include "userstatusselectormodel.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// Must stay above the two paths built from it: constants in one file are initialised from top to
// bottom.
const QString base = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1");
const QString statusPath = base + QStringLiteral("/user_status");
const QString predefinedPath = base + QStringLiteral("/predefined_statuses");
// Both the connector's clock and the model's clock stand at this time, so texts and sent
// timestamps can be compared exactly.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000);

// The value means seconds since the epoch for a Timestamp and a length in seconds for a Period.
// For EndOf the word decides and the value stays 0.
ClearAt rule(ClearAtType type, qint64 value = 0, const QString &word = QString())
{
    ClearAt clearAt;
    clearAt._type = type;
    if (type == ClearAtType::Timestamp)
        clearAt._timestamp = quint64(value);
    else
        clearAt._period = int(value);
    clearAt._endof = word;
    return clearAt;
}

// alice on a server with the user-status feature and two predefined statuses.
struct StatusFixture
{
    // Declared before the account, so it is destroyed after it and the account doesn't outlive its
    // server.
    TestServer server;
    AccountPtr account;

    StatusFixture()
    {
        startServer(server);
        // Has to come before the account is made below, because the account's capabilities are
        // copied from the server's.
        server.capabilities().insert(QStringLiteral("user_status"),
            QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("supports_emoji"), true}});
        server.predefinedStatuses() = QJsonArray{
            QJsonObject{{"id", "meeting"}, {"icon", "📅"}, {"message", "In a meeting"},
                        {"clearAt", QJsonObject{{"type", "period"}, {"time", 3600}}}},
            QJsonObject{{"id", "vacationing"}, {"icon", "🌴"}, {"message", "Vacationing"},
                        {"clearAt", QJsonObject{{"type", "end-of"}, {"time", "week"}}}}};
        // Set before the account's connector first fetches, so that the connector already holds
        // "Writing" when a model is made.
        server.userStatus(QStringLiteral("alice")).insert(QStringLiteral("message"), QStringLiteral("Writing"));
        account = makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
        account->setCapabilities(server.capabilities().toVariantMap());
        // Taken after the capabilities are set, as new capabilities bring a new connector. The
        // cast is needed because the clock is set on the concrete class.
        auto connector = std::dynamic_pointer_cast<OcsUserStatusConnector>(account->userStatusConnector());
        connector->setDateTimeProvider(std::make_unique<FixedClock>(now));
        // The account's own connector fetches once by itself.
        QSignalSpy fetched(connector.get(), &UserStatusConnector::userStatusFetched);
        // The answer is handled by the event loop, which runs again only here, so a spy made after
        // the request began still sees the signal.
        QVERIFY(fetched.wait(5000));
        // The fetch job goes once its answer is handled; until then the connector drops new fetches.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // From here on a test counts just the requests it causes itself.
        server.clearRequests();
    }

    // Making the model is what starts the fetches; nobody asks for them here. The call returns
    // once the predefined statuses are in, so a test can pick from them right away. The model
    // shares the account's connector.
    std::unique_ptr<UserStatusSelectorModel> model()
    {
        auto model = std::make_unique<UserStatusSelectorModel>(account->userStatusConnector(), std::make_unique<FixedClock>(now));
        QSignalSpy fetched(model.get(), &UserStatusSelectorModel::predefinedStatusesChanged);
        fetched.wait(5000);
        return model;
    }
    // Counts the PUT requests to all paths, to show whether anything was sent at all.
    int puts() const { return server.requests("PUT").size(); }
};
} // namespace

class TestUserStatusSelectorModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Units are chosen by size and rounded up: below 60 s there is no number, then minutes, hours
    // from 3600 s and days for more than 24 hours.
    void clearAtReadable_data()
    {
        QTest::addColumn<bool>("hasRule");
        QTest::addColumn<ClearAt>("clearAt");
        QTest::addColumn<QString>("text");
        const qint64 t = now.toSecsSinceEpoch();
        // The empty ClearAt just fills the column; with "hasRule" false it is not put into the
        // status.
        QTest::newRow("no rule") << false << ClearAt() << "Don't clear";
        // 90 s are one and a half minutes, rounded up to 2.
        QTest::newRow("90 s ahead") << true << rule(ClearAtType::Timestamp, t + 90) << "2 minutes";
        QTest::newRow("60 s ahead") << true << rule(ClearAtType::Timestamp, t + 60) << "1 minute";
        QTest::newRow("59 s ahead") << true << rule(ClearAtType::Timestamp, t + 59) << "Less than a minute";
        // A time that has already passed reads the same as one that is about to come, with no
        // negative number.
        QTest::newRow("past") << true << rule(ClearAtType::Timestamp, t - 300) << "Less than a minute";
        QTest::newRow("3600 s ahead") << true << rule(ClearAtType::Timestamp, t + 3600) << "1 hour";
        QTest::newRow("period 5400 s") << true << rule(ClearAtType::Period, 5400) << "2 hours";
        QTest::newRow("period 14400 s") << true << rule(ClearAtType::Period, 14400) << "4 hours";
        // One second over a day is enough for "2 days", which shows that this is rounding up and
        // not rounding to the nearest.
        QTest::newRow("period a day and a second") << true << rule(ClearAtType::Period, 86401) << "2 days";
        QTest::newRow("end of day") << true << rule(ClearAtType::EndOf, 0, "day") << "Today";
        QTest::newRow("end of week") << true << rule(ClearAtType::EndOf, 0, "week") << "This week";
        // Texts exist for the day and the week; another word reads like no rule.
        QTest::newRow("end of month") << true << rule(ClearAtType::EndOf, 0, "month") << "Don't clear";
    }

    void clearAtReadable()
    {
        QFETCH(bool, hasRule);
        QFETCH(ClearAt, clearAt);
        // Works without a connector, since the text depends on the status and the clock alone.
        UserStatusSelectorModel model(nullptr, std::make_unique<FixedClock>(now));
        UserStatus status;
        // Left unset for "no rule": a status without a rule differs from one with a default rule.
        if (hasRule)
            status.setClearAt(clearAt);
        QTEST(model.clearAtReadable(status), "text");
    }

    void openingFetchesOnceAndShowsTheServersStatus()
    {
        StatusFixture fixture;
        auto model = fixture.model();
        // One request to each path: the page must not fetch twice while it opens.
        QCOMPARE(fixture.server.requests("GET", statusPath).size(), 1);
        QCOMPARE(fixture.server.requests("GET", predefinedPath).size(), 1);
        QCOMPARE(model->predefinedStatuses().size(), 2);
        QCOMPARE(model->userStatusMessage(), QStringLiteral("Writing"));
        // The server has no emoji: the button shows the placeholder, nothing stores it.
        QCOMPARE(model->userStatusEmoji(), QStringLiteral("😀"));
        // The placeholder lives in what the model shows, not in the status it would send.
        QVERIFY(model->userStatus().icon().isEmpty());
        QCOMPARE(model->clearAtReadable(model->predefinedStatuses().at(1)), QStringLiteral("This week"));

        // Made after opening, so the two signals counted below belong to the two setClearAt()
        // calls.
        QSignalSpy display(model.get(), &UserStatusSelectorModel::clearAtDisplayStringChanged);
        model->setClearAt(UserStatusSelectorModel::ClearStageType::Today);
        QCOMPARE(model->clearAtDisplayString(), QStringLiteral("Today"));
        model->setClearAt(UserStatusSelectorModel::ClearStageType::HalfHour);
        QCOMPARE(model->clearAtDisplayString(), QStringLiteral("30 minutes"));
        QCOMPARE(display.count(), 2);
    }

    void onlineStatusClickSendsOnlyChanges()
    {
        StatusFixture fixture;
        auto model = fixture.model();
        QSignalSpy finished(model.get(), &UserStatusSelectorModel::finished);
        model->setOnlineStatus(UserStatus::OnlineStatus::Online); // in effect already
        model->setOnlineStatus(UserStatus::OnlineStatus::Away);
        // State and message are sent as two requests, and finished may come for each, so at least
        // one is asked for and the requests are then waited for one by one.
        QTRY_VERIFY(finished.count() >= 1);
        // Exactly one request to /status proves that the click on the state already in effect sent
        // nothing.
        QTRY_COMPARE(fixture.server.requests("PUT", statusPath + QStringLiteral("/status")).size(), 1);
        // A reference to the server's own record, so the checks further down see what later
        // requests have written.
        const QJsonObject &stored = fixture.server.userStatus(QStringLiteral("alice"));
        QCOMPARE(stored.value(QStringLiteral("status")).toString(), QStringLiteral("away"));
        // The placeholder never reaches the server.
        QTRY_COMPARE(fixture.server.requests("PUT", statusPath + QStringLiteral("/message/custom")).size(), 1);
        QVERIFY(stored.value(QStringLiteral("icon")).toString().isEmpty());
        // The message goes along with the state and must come back unchanged.
        QCOMPARE(stored.value(QStringLiteral("message")).toString(), QStringLiteral("Writing"));
    }

    // Picking a predefined status and then editing its text turns it into a custom one that keeps
    // its emoji and clear rule.
    void typingAfterAPredefinedStatusMakesItCustom()
    {
        StatusFixture fixture;
        auto model = fixture.model();
        model->setPredefinedStatus(model->predefinedStatuses().at(0));
        QVERIFY(model->userStatus().messagePredefined());
        QCOMPARE(model->userStatusEmoji(), QStringLiteral("📅"));
        // From the period of 3600 s that the first predefined status carries.
        QCOMPARE(model->clearAtDisplayString(), QStringLiteral("1 hour"));

        model->setUserStatusMessage(QStringLiteral("In a long meeting"));
        QVERIFY(!model->userStatus().messagePredefined());
        // The id stays after the edit, so the flag and not the id decides which path the message
        // is sent to.
        QCOMPARE(model->userStatus().id(), QStringLiteral("meeting"));
        // Picking and typing are local edits; setUserStatus() sends them.
        QCOMPARE(fixture.puts(), 0);

        QSignalSpy finished(model.get(), &UserStatusSelectorModel::finished);
        model->setUserStatus();
        QTRY_COMPARE(finished.count(), 1);
        const QJsonObject body = QJsonDocument::fromJson(fixture.server.requests("PUT").last().body).object();
        // The custom path carries the text itself. On the predefined path the edited wording would
        // be lost.
        QCOMPARE(fixture.server.requests("PUT").last().path, statusPath + QStringLiteral("/message/custom"));
        QCOMPARE(body.value(QStringLiteral("message")).toString(), QStringLiteral("In a long meeting"));
        QCOMPARE(body.value(QStringLiteral("statusIcon")).toString(), QStringLiteral("📅"));
        // The period is sent as an absolute time: 1700000000 + 3600 = 1700003600.
        QCOMPARE(body.value(QStringLiteral("clearAt")).toInt(), int(now.toSecsSinceEpoch() + 3600));
    }

    // The numbers are the values of UserStatusConnector::Error, cast back in the test. A change to
    // the order of that enum has to be followed here.
    void errorsShowTheirMessage_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");
        QTest::newRow("fetch") << 0 << "Could not fetch status. Make sure you are connected to the server.";
        QTest::newRow("predefined") << 1 << "Could not fetch predefined statuses. Make sure you are connected to the server.";
        QTest::newRow("unsupported") << 2 << "Status feature is not supported. You will not be able to set your status.";
        QTest::newRow("emojis") << 3 << "Emojis are not supported. Some status functionality may not work.";
        QTest::newRow("set") << 4 << "Could not set status. Make sure you are connected to the server.";
        QTest::newRow("clear") << 5 << "Could not clear status message. Make sure you are connected to the server.";
    }

    void errorsShowTheirMessage()
    {
        QFETCH(int, error);
        StatusFixture fixture;
        auto model = fixture.model();
        UserStatusConnector *connector = fixture.account->userStatusConnector().get();
        // A different error comes first, so that the one under test must replace its text and not
        // be added to it. In the last row both are the same.
        Q_EMIT connector->error(UserStatusConnector::Error::CouldNotClearMessage);
        Q_EMIT connector->error(UserStatusConnector::Error(error));
        QTEST(model->errorMessage(), "message");

        // Sending starts without the old error.
        model->setUserStatus();
        // Checked right after the call, before an answer can arrive, so the old text must go at
        // the start of sending and not with its result.
        QVERIFY(model->errorMessage().isEmpty());
    }

    // Runs the real page in a window against the server: what it shows on opening, a failed send
    // and the cancel button.
    void page()
    {
        StatusFixture fixture;
        AccountState *state = AccountManager::instance()->addAccount(fixture.account);
        // Connecting fetches the capabilities again, which renews the account's connector.
        QSignalSpy fetched(fixture.account.data(), &Account::userStatusChanged);
        QTRY_VERIFY(state->isConnected());
        QTRY_VERIFY(!fetched.isEmpty());
        // As in the fixture: the finished job must be gone, or the connector drops the fetch that
        // the page starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        fixture.server.clearRequests();
        TrayQml qml;
        // userIndex 0 is this account's row, as it is the one account in the manager.
        // finishedCount makes the page's finished signal readable from here.
        std::unique_ptr<QObject> window(qml.create("import \"qrc:/qml/src/gui\"\nApplicationWindow { width: 420; height: 640; visible: true\n"
                                                   "  property int finishedCount: 0\n"
                                                   "  UserStatusSelectorPage { anchors.fill: parent; userIndex: 0;"
                                                   " onFinished: finishedCount++ } }"));
        QVERIFY(window);
        auto *quickWindow = qobject_cast<QQuickWindow *>(window.get());
        QTRY_COMPARE(fixture.server.requests("GET", predefinedPath).size(), 1);
        // Once this text is on the page the predefined statuses are answered and drawn, so the
        // checks that follow need no waiting.
        QTRY_VERIFY(TrayQml::visibleTexts(window.get()).contains(QStringLiteral("Vacationing")));
        QCOMPARE(fixture.server.requests("GET", statusPath).size(), 1);
        QVERIFY(QTest::qWaitForWindowExposed(quickWindow));
        const QStringList texts = TrayQml::visibleTexts(window.get());
        // "Don't clear" stands for alice's missing clear rule, the emoji is the placeholder, and
        // "This week" belongs to Vacationing. The failing text is printed by QVERIFY2.
        for (const char *text : {"Online status", "Online", "Away", "Do not disturb", "Mute all notifications", "Invisible",
                                 "Appear offline", "Status message", "Clear status message after", "Don't clear", "Cancel",
                                 "Clear status message", "Set status message", "😀", "This week"})
            QVERIFY2(texts.contains(QString::fromUtf8(text)), text);
        QCOMPARE(TrayQml::findItem(quickWindow->contentItem(), QStringLiteral("statusMessageField"))->property("text").toString(),
                 QStringLiteral("Writing"));
        QVERIFY(TrayQml::findItem(quickWindow->contentItem(), QStringLiteral("onlineButton"))->property("checked").toBool());
        QVERIFY(!TrayQml::findItem(quickWindow->contentItem(), QStringLiteral("errorBox"))->isVisible());
        QVERIFY(saveScreenshot(quickWindow, QStringLiteral("user-status-selector")));

        // A failing set shows its error; the page stays.
        ServerFault fault;
        // Hits the path of a custom message, which is where the loaded status goes when it is
        // sent.
        fault.method = "PUT";
        fault.path = statusPath + QStringLiteral("/message/custom");
        fault.status = 500;
        fixture.server.addFault(fault);
        // Emits the button's signal directly, so no mouse event or button position is involved.
        QMetaObject::invokeMethod(TrayQml::findItem(quickWindow->contentItem(), QStringLiteral("setStatusButton")), "clicked");
        QQuickItem *errorBox = TrayQml::findItem(quickWindow->contentItem(), QStringLiteral("errorBox"));
        QTRY_VERIFY(errorBox->isVisible());
        QCOMPARE(errorBox->property("text").toString(),
                 QStringLiteral("Error: Could not set status. Make sure you are connected to the server."));
        // The page reports finished after success or cancel; a failed send must leave it open.
        QCOMPARE(window->property("finishedCount").toInt(), 0);
        // Waits for a frame drawn after the error box appeared; otherwise the picture could still
        // show the page before it. The spy comes before update() so that this frame isn't missed.
        QSignalSpy frame(quickWindow, &QQuickWindow::frameSwapped);
        quickWindow->update();
        QVERIFY(frame.wait(5000));
        QVERIFY(saveScreenshot(quickWindow, QStringLiteral("user-status-error")));

        QMetaObject::invokeMethod(TrayQml::findItem(quickWindow->contentItem(), QStringLiteral("cancelButton")), "clicked");
        // Cancel needs no answer from the server, so the count is right at once.
        QCOMPARE(window->property("finishedCount").toInt(), 1);
        // The page goes before its account does, since it shows the user at row 0.
        window.reset();
        // The manager outlives this test, and the next one expects its own account at row 0.
        AccountManager::instance()->deleteAccount(state);
    }

    // At a large font in a tray window of a small screen the page scrolls to its end, where its
    // buttons stand whole and no text breaks inside a word.
    void pageAtALargeFont()
    {
        StatusFixture fixture;
        AccountState *state = AccountManager::instance()->addAccount(fixture.account);
        QTRY_VERIFY(state->isConnected());
        const QFont defaultFont = QGuiApplication::font();
        QFont large = defaultFont;
        large.setPointSize(20);
        QGuiApplication::setFont(large);
        // Undoes the font and the account even when a failed check returns early. The window is
        // declared later and so is destroyed earlier, which keeps the page from outliving its
        // account.
        const auto restore = qScopeGuard([&] {
            QGuiApplication::setFont(defaultFont);
            AccountManager::instance()->deleteAccount(state);
        });
        TrayQml qml;
        // Lower than in page() and with larger text, so the content can't fit and has to scroll.
        std::unique_ptr<QObject> window(qml.create("import \"qrc:/qml/src/gui\"\nApplicationWindow { width: 480; height: 520; visible: true\n"
                                                   "  UserStatusSelectorPage { anchors.fill: parent; userIndex: 0 } }"));
        QVERIFY(window);
        auto *quickWindow = qobject_cast<QQuickWindow *>(window.get());
        QTRY_VERIFY(TrayQml::visibleTexts(window.get()).contains(QStringLiteral("Vacationing")));
        QVERIFY(QTest::qWaitForWindowExposed(quickWindow));

        QQuickItem *setButton = TrayQml::findItem(quickWindow->contentItem(), QStringLiteral("setStatusButton"));
        QQuickItem *flickable = setButton->parentItem();
        // Climbs from the button to the scrolling item around it. The class is asked for by name,
        // which needs no private Qt header.
        while (flickable && !flickable->inherits("QQuickFlickable"))
            flickable = flickable->parentItem();
        QVERIFY(flickable);
        // Waits for the layout to settle, and makes sure there is something to scroll; otherwise
        // the check of the buttons would say nothing about scrolling.
        QTRY_VERIFY(flickable->property("contentHeight").toReal() > flickable->height());
        // The furthest scroll position is content height less visible height: 900 px of content in
        // a 520 px view would give 380.
        flickable->setProperty("contentY", flickable->property("contentHeight").toReal() - flickable->height());
        QTest::qWait(50);

        for (const char *name : {"cancelButton", "clearStatusButton", "setStatusButton"}) {
            QQuickItem *button = TrayQml::findItem(quickWindow->contentItem(), QLatin1String(name));
            // In scene coordinates, so the scroll position is already included and the result can
            // be held against the window's height.
            const QRectF inWindow = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
            QVERIFY2(inWindow.top() >= 0 && inWindow.bottom() <= quickWindow->height(), name);
            // Its text has the room of its longest word, so it breaks between words only.
            QFont bold = large;
            bold.setBold(true);
            const QFontMetricsF metrics(bold);
            qreal widestWord = 0;
            // The words are measured one by one, as a line may break between them. For "Clear
            // status message" the widest of the three sets the minimum.
            for (const QString &word : button->property("text").toString().split(QLatin1Char(' ')))
                widestWord = qMax(widestWord, metrics.horizontalAdvance(word));
            // The padding counts twice, once for the left and once for the right side.
            QVERIFY2(button->width() >= widestWord + 2 * button->property("padding").toReal(), name);
        }
        QQuickItem *combo = TrayQml::findItem(quickWindow->contentItem(), QStringLiteral("clearAfterComboBox"));
        QQuickItem *comboText = combo->property("contentItem").value<QQuickItem *>();
        QVERIFY(comboText);
        // The implicit width is what the text needs on one line; with less room it would be cut or
        // wrapped. On failure the actual width is printed.
        QVERIFY2(comboText->width() >= comboText->implicitWidth(), qPrintable(QString::number(comboText->width())));
        QSignalSpy frame(quickWindow, &QQuickWindow::frameSwapped);
        quickWindow->update();
        QVERIFY(frame.wait(5000));
        QVERIFY(saveScreenshot(quickWindow, QStringLiteral("user-status-large-font")));
        window.reset();
    }
};

// Fonts and windows need a GUI application, unlike the connector's own test.
QTEST_MAIN(TestUserStatusSelectorModel)
#include "testuserstatusselectormodel.moc"
