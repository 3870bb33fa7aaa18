// SPDX-License-Identifier: GPL-2.0-or-later
// Chat replies from the tray: the request into the conversation, what the activity row keeps
// of the answer, and the reply field.
#include "accountstate.h"
#include "activityapi.h"
#include "activitylistmodel.h"
#include "netfixture.h"
#include "parleyreply.h"
#include "screenshot.h"
#include "trayaccount.h"
#include "sharingapi.h"
#include "trayqml.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// Ends in a slash, so appending a token gives the chat path of one conversation, as
// failedReplyKeepsTheField does for its fault.
const QString chatPath = QStringLiteral("/ocs/v2.php/apps/confab/api/v1/chat/");
} // namespace

// init() gives each test a fresh server and a connected account state. Two tests drive ParleyReply
// through reply() and then look at the server's records and the model. replyField() needs no
// sender and works on the QML item alone.
class TestParleyReply : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;
    // reply() hands this to ParleyReply as a plain pointer, so it has to stay alive until the
    // sender is gone.
    AccountStatePtr _state;
    std::unique_ptr<TrayAccount> _account; // the current tray user QML reads its colours from

    // Sends one reply and waits until the reply object is gone; its signal goes to row 0.
    void reply(ActivityListModel *model, const QString &token, const QString &message, const QString &replyTo)
    {
        // Nothing here deletes the sender. The QPointer turns null once the object has destroyed
        // itself, and that is the end the wait below looks for.
        QPointer<ParleyReply> sender = new ParleyReply(_state.data());
        // Connected before sending, with the model as context. The handler writes to row 0, so
        // callers must add an activity first.
        connect(sender, &ParleyReply::replyMessageSent, model,
                [model](const QString &sent) { model->setReplyMessageSent(0, sent); });
        sender->sendReplyMessage(token, message, replyTo);
        QTRY_VERIFY(!sender);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Qt Quick Controls takes a style only before its first control is loaded, so this cannot
        // wait until replyField().
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        _account = std::make_unique<TrayAccount>();
    }
    void init()
    {
        // A new server starts with no recorded requests, which the count of exactly one POST
        // relies on.
        _server = std::make_unique<TestServer>();
        QVERIFY(startServer(*_server));
        _state = AccountStatePtr(new AccountState(makeAccount(*_server, QStringLiteral("alice"), QStringLiteral("secret"))));
        _state->setState(AccountState::Connected);
    }
    void cleanup()
    {
        // The account state goes first, while the server its account points to still exists.
        _state.reset();
        _server.reset();
    }

    void replyGoesIntoTheConversation_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("replyTo");
        QTest::newRow("chat message") << "tok" << "42";
        // An empty replyTo must still be sent as a key, because the test compares the full key
        // list.
        QTest::newRow("room") << "roomtok" << "";
        // The slash has to arrive as part of the token: the server must store "a/b", not take "a"
        // as the token and "b" as a further path segment.
        QTest::newRow("token with a slash") << "a/b" << "7";
    }
    void replyGoesIntoTheConversation()
    {
        QFETCH(QString, token);
        QFETCH(QString, replyTo);
        ActivityListModel model;
        model.addNotificationToActivityList(Activity());
        // Unescaped, the ampersand would start a new form key and the plus would decode to a
        // space, so the stored text would differ.
        const QString text = QStringLiteral("On my way & 1+1 = 2");
        reply(&model, token, text, replyTo);

        const QVector<HttpRequest> posts = _server->requests("POST");
        QCOMPARE(posts.size(), 1);
        // Qt moves the query of a POST without a body into a form body.
        const HttpRequest &post = posts.first();
        // Without a question mark indexOf gives -1 and the body is parsed. Otherwise mid(query +
        // 1) starts just behind the mark.
        const int query = post.target.indexOf('?');
        QStringList keys;
        for (const auto &item : SharingApi::decodeFormPairs(query < 0 ? post.body : post.target.mid(query + 1)))
            keys.append(item.first);
        QCOMPARE(keys, (QStringList{QStringLiteral("message"), QStringLiteral("replyTo"), QStringLiteral("format")}));
        const ActivityApi::ChatMessage stored = _server->activities().chatMessages().first();
        QCOMPARE(stored.token, token);
        QCOMPARE(stored.message, text);
        QCOMPARE(stored.replyTo, replyTo);
        QCOMPARE(model.index(0).data(ActivityListModel::ParleyNotificationMessageSentRole).toString(), text);
    }

    void failedReplyKeepsTheField()
    {
        ServerFault fault;
        fault.method = "POST";
        fault.path = chatPath + QStringLiteral("tok");
        fault.status = 500;
        // The body carries a message just as a successful answer might, so a sender that ignored
        // the status 500 would mark the row as answered.
        fault.body = R"({"ocs":{"meta":{"statuscode":500},"data":{"message":"On my way"}}})";
        _server->addFault(fault);
        ActivityListModel model;
        model.addNotificationToActivityList(Activity());
        // Created after the row was added, so the spy sees only what the reply itself changes.
        QSignalSpy changed(&model, &ActivityListModel::dataChanged);
        reply(&model, QStringLiteral("tok"), QStringLiteral("On my way"), QStringLiteral("42"));
        QVERIFY(changed.isEmpty());
        QCOMPARE(model.index(0).data(ActivityListModel::ParleyNotificationMessageSentRole).toString(), QString());
    }

    void replyField()
    {
        TrayQml qml;
        // The alias and the sent list sit on the window so that C++ can read both through
        // property().
        auto window = qml.create(R"(
ApplicationWindow {
    width: 280; height: 60
    property alias field: field
    property var sent: []
    ParleyReplyTextField {
        id: field
        x: 10; y: 13; width: 260
        onSendReply: sent.push(reply)
    }
})");
        QVERIFY(window);
        auto *quickWindow = qobject_cast<QQuickWindow *>(window.get());
        quickWindow->show();
        auto *field = window->property("field").value<QQuickItem *>();
        auto *send = field->findChild<QQuickItem *>(QStringLiteral("sendReplyMessageButton"));
        QVERIFY(send);
        QCOMPARE(field->height(), 34.0);
        QVERIFY(TrayQml::visibleTexts(window.get()).contains(QStringLiteral("Reply to …")));
        QVERIFY(!send->isEnabled());
        QVERIFY(saveScreenshot(quickWindow, QStringLiteral("chat-reply-field")));

        // Key events go to the focused item, so focus comes first. Return on the empty field must
        // then send nothing.
        field->forceActiveFocus();
        QTest::keyClick(quickWindow, Qt::Key_Return);
        QCOMPARE(window->property("sent").toList().size(), 0);

        for (const char key : QByteArray("Thanks"))
            QTest::keyClick(quickWindow, key);
        QVERIFY(send->isEnabled());
        QTest::keyClick(quickWindow, Qt::Key_Return);
        // Exactly one entry: the earlier Return added none and this one added the typed text once.
        QCOMPARE(window->property("sent").toList(), QVariantList{QStringLiteral("Thanks")});
    }
};

QTEST_MAIN(TestParleyReply)
#include "testparleyreply.moc"
