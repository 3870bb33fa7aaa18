// SPDX-License-Identifier: GPL-2.0-or-later
// The re-login window of browser-login accounts in login-flow-v2 mode against the test server:
// from the refused app password to a connected account, the wrong user, closing the window,
// errors and raising. The web-login mode is tested with the embedded browser.
#include "account.h"
#include "accountstate.h"
#include "creds/webflowcredentials.h"
#include "desktopsession.h"
#include "flow2authwidget.h"
#include "loginbrowser.h"
#include "logcapture.h"
#include "loginflowv2.h"
#include "manualclock.h"
#include "memorykeychain.h"
#include "protocolconstants.h"
#include "screenshot.h"
#include "testserver.h"
#include "theme.h"
#include "userprompt.h"
#include "webflowcredentialsdialog.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;
using namespace std::chrono_literals;

namespace {
// The accounts belong to this user. A test chooses between an accepted and a refused login by
// letting the login flow sign in as alice or as bob.
const QString alice = QStringLiteral("alice");

// Credentials passed in without a password make the account ask for a login, with the user taken
// from the webflow_user setting. The id "0" has to match the one in the keychain keys the tests
// build.
AccountPtr makeAccount(const QUrl &url, WebFlowCredentials *credentials)
{
    AccountPtr account = Account::create();
    account->setUrl(url);
    account->setProperty("id", QStringLiteral("0"));
    account->setDavUser(alice);
    account->setSettingsMap({{QStringLiteral("webflow_user"), alice}});
    account->setCredentials(credentials);
    return account;
}

// Only visible dialogs count, so a closed window that still waits for its deletion is not found.
// The null result lets this double as a wait condition and as the end of the loop in cleanup().
WebFlowCredentialsDialog *openDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto dialog = qobject_cast<WebFlowCredentialsDialog *>(w); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Finds the error label by the background colour in its style sheet, so a changed colour there has
// to be changed here too. An empty result means that no error is shown.
QString shownError(WebFlowCredentialsDialog *dialog)
{
    QWidget *host = dialog->flow2AuthWidget() ? static_cast<QWidget *>(dialog->flow2AuthWidget()) : dialog;
    const QList<QLabel *> labels = host->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        // isHidden() is true only for a label that was hidden itself, whereas isVisible() would
        // also depend on the windows around it.
        if (!label->isHidden() && label->styleSheet().contains(QLatin1String("#f2dede")))
            return label->text();
    }
    return QString();
}
// Real boxes, recorded with the window each belongs to; they stay open.
class BoxParentPrompt : public QtUserPrompt
{
public:
    struct Shown
    {
        QString name;
        QString text;
        // Turns null when the window is deleted, so a record can outlive the window it names.
        QPointer<QWidget> parent;
    };
    QVector<Shown> shown;
    QPointer<QMessageBox> box;

    // Registers itself as the prompt for the whole process, so the object has to exist before the
    // code under test shows a box.
    BoxParentPrompt() { UserPrompt::setInstance(this); }
    ~BoxParentPrompt() override
    {
        // Unregistered first, so that no prompt can reach this object while it goes away. The box
        // may already be gone, in which case the pointer is null and the delete does nothing.
        UserPrompt::setInstance(nullptr);
        delete box.data();
    }

protected:
    void show(QMessageBox &messageBox, const Message &message) override
    {
        shown.append({message.name, messageBox.text(), messageBox.parentWidget()});
        box = &messageBox;
        // open() returns at once, unlike exec(), so the test can go on and inspect the box while
        // it is up.
        messageBox.open();
    }
};
} // namespace

// Each test starts from an account without a usable app password. Its state object checks the
// connection and the credentials ask for a login, which opens the window. The window hands a link
// to the test browser, and once the login there is done a poll fetches the new app password. The
// credentials then either take it, which connects the account, or refuse it and keep the window
// open.
class TestWebFlowCredentialsDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;
    // The timers of the window run on this clock and move only when a test advances it, so delays
    // are tested exactly and without waiting.
    std::unique_ptr<ManualClock> _clock;
    std::unique_ptr<MemoryKeychain> _keychain;

    // Counts the polls that reached the server, whether or not they brought a result.
    int polls() const { return _server->requests("POST", QLatin1String(Protocol::loginFlowV2PollPath)).size(); }

    // An account whose app password could not be read from the keychain; returns its state
    // once the re-login window is open.
    AccountStatePtr refusedAccount(AccountPtr &account)
    {
        account = makeAccount(_server->url(), new WebFlowCredentials);
        // Creating the state object is what sets off the connection check, and with it the
        // question for a new login. The caller has to keep the returned state alive for the
        // account to reconnect.
        AccountStatePtr state(new AccountState(account));
        if (!QTest::qWaitFor([] { return openDialog() != nullptr; }, 5000))
            return AccountStatePtr();
        return state;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Fixes the answer for the whole run, so that the window does not depend on the session
        // the tests run in.
        DesktopSession::setHeadlessOverride(false);
    }

    void init()
    {
        // The clock and the keychain are in place before anything can use them. cleanup() takes
        // everything down in the opposite order.
        _clock = std::make_unique<ManualClock>();
        _keychain = std::make_unique<MemoryKeychain>();
        _server = std::make_unique<TestServer>();
        _server->addUser(alice, QStringLiteral("secret"), QStringLiteral("Alice Liddell"));
        _server->addUser(QStringLiteral("bob"), QStringLiteral("secret"));
        QVERIFY(_server->start());
    }

    void cleanup()
    {
        // Windows a test left open go first, while the server, keychain and clock they use still
        // exist. Each deletion removes a window from the top-level list, so the loop ends.
        while (WebFlowCredentialsDialog *dialog = openDialog())
            delete dialog;
        _server.reset();
        _keychain.reset();
        _clock.reset();
    }

    void loginFlowReconnectsTheAccount()
    {
        _server->setLoginFlowUser(alice);
        // Has to exist before the window opens, because the login link is handed out without any
        // further action.
        LoginBrowser browser;
        AccountPtr account;
        AccountStatePtr state = refusedAccount(account);
        QVERIFY(state);
        auto credentials = qobject_cast<WebFlowCredentials *>(account->credentials());
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        // The window deletes itself after a successful login, and the guarded pointer is how the
        // test notices.
        QPointer<WebFlowCredentialsDialog> dialog = openDialog();
        QVERIFY(dialog->isUsingFlow2());
        QVERIFY(!dialog->isModal());
        QCOMPARE(dialog->findChild<QLabel *>()->text(),
                 QStringLiteral("You have been logged out of your account %1 at %2. Please login again.")
                     .arg(account->prettyName(), account->url().toDisplayString()));
        QTRY_COMPARE(browser.lastStatus, 200); // the browser got the login link and logged in
        QVERIFY(saveScreenshot(dialog.data(), QStringLiteral("relogin-flow2")));

        QSignalSpy caught(dialog.data(), &WebFlowCredentialsDialog::urlCatched);
        QWidget other;
        other.show();
        // Activating another window first makes sure that the dialog really receives an
        // activation, even if it was the active window already.
        QApplication::setActiveWindow(&other);
        QApplication::setActiveWindow(dialog);
        QVERIFY(dialog->isActiveWindow());
        QTRY_COMPARE(caught.size(), 1); // activating the window polled at once
        // The signal carries the user, the app password and an error text, which is empty for a
        // login that worked.
        QCOMPARE(caught.at(0).at(0).toString(), alice);
        QCOMPARE(caught.at(0).at(2).toString(), QString());
        const QString appPassword = _server->loginFlowV2().lastAppPassword();
        QCOMPARE(caught.at(0).at(1).toString(), appPassword);

        QCOMPARE(asked.size(), 1);
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->password(), appPassword);
        const QString key = AbstractCredentials::keychainKey(account->url().toString(), alice, QStringLiteral("0"));
        QTRY_COMPARE(_keychain->value(Theme::instance()->appName(), key), appPassword.toUtf8());
        QTRY_VERIFY(dialog.isNull());
        QTRY_COMPARE(state->state(), AccountState::Connected);
        // Reconnecting must not ask a second time: the count is still one after the account has
        // connected.
        QCOMPARE(asked.size(), 1);
    }

    // An app password the server refuses, read from the keychain as after a restart: the
    // re-login window opens, and the new login connects the account.
    void refusedAppPasswordOpensTheWindow()
    {
        _server->setLoginFlowUser(alice);
        LoginBrowser browser;
        AccountPtr account = makeAccount(_server->url(), new WebFlowCredentials);
        const QString key = AbstractCredentials::keychainKey(account->url().toString(), alice, QStringLiteral("0"));
        // The server does not know this password. The entry can be read without trouble, so it is
        // the server's refusal and not a missing entry that opens the window.
        _keychain->setValue(Theme::instance()->appName(), key, "refused-app-password");
        AccountStatePtr state(new AccountState(account));
        QVERIFY(QTest::qWaitFor([] { return openDialog() != nullptr; }, 5000));
        QCOMPARE(state->state(), AccountState::AskingCredentials);
        const QByteArray refused = "Basic " + QByteArray("alice:refused-app-password").toBase64();
        QVERIFY(!_server->requests("PROPFIND").isEmpty());
        // The first request proves that the stored password was really tried before the user was
        // asked.
        QCOMPARE(_server->requests("PROPFIND").first().header("Authorization"), refused);

        QTRY_COMPARE(browser.lastStatus, 200);
        // Polls right away instead of advancing the clock to the next regular poll. The browser
        // has to be done by then, or the poll would bring no login.
        openDialog()->flow2AuthWidget()->slotPollNow();
        QTRY_COMPARE(state->state(), AccountState::Connected);
        // The account has to go on with the new password, so the last request is compared with the
        // one the server handed out.
        QCOMPARE(_server->requests("PROPFIND").last().header("Authorization"),
                 "Basic " + (alice + QLatin1Char(':') + _server->loginFlowV2().lastAppPassword()).toUtf8().toBase64());
    }

    void anotherUserIsRefusedAndTheWindowStays()
    {
        LogCapture log;
        _server->setLoginFlowUser(QStringLiteral("bob"));
        LoginBrowser browser;
        AccountPtr account;
        AccountStatePtr state = refusedAccount(account);
        QVERIFY(state);
        QSignalSpy asked(account->credentials(), &AbstractCredentials::asked);
        WebFlowCredentialsDialog *dialog = openDialog();
        QTRY_COMPARE(browser.lastStatus, 200);
        dialog->flow2AuthWidget()->slotPollNow();
        const QString expected = QStringLiteral("Please login with the account: %1").arg(account->prettyName());
        QTRY_COMPARE(shownError(dialog), expected);
        // The question stays open: no answer is given to the account, so the user can log in again
        // in the same window.
        QCOMPARE(asked.size(), 0);
        QCOMPARE(openDialog(), dialog);
        QVERIFY(account->credentials()->password().isEmpty());
        QVERIFY(saveScreenshot(dialog, QStringLiteral("relogin-flow2-error")));

        // The login that is not kept does not stay valid on the server, and its password is not logged.
        const QString bobsPassword = _server->loginFlowV2().lastAppPassword();
        // Guards the log check below, which would prove nothing with an empty password.
        QVERIFY(!bobsPassword.isEmpty());
        // The revocation is a request of its own that ends later, so the server is polled until it
        // refuses the password.
        QTRY_VERIFY(!_server->checkPassword(QStringLiteral("bob"), bobsPassword));
        const auto deletes = _server->requests("DELETE", QLatin1String(Protocol::appPasswordPath));
        QCOMPARE(deletes.size(), 1);
        // The app password is revoked with bob's own login, since alice's account has no valid one
        // at this point.
        QCOMPARE(deletes.first().header("Authorization"), "Basic " + QByteArray("bob:").append(bobsPassword.toUtf8()).toBase64());
        QVERIFY(log.count(QStringLiteral("Authed with the wrong user!")) > 0);
        QCOMPARE(log.count(bobsPassword), 0);
        QCOMPARE(openDialog(), dialog);
    }

    // The box that says the other user's app password stays valid is a child of the re-login
    // window: raised 100 ms after its error, the window cannot cover the box.
    void failedRevocationBoxStaysAboveTheWindow()
    {
        // Declared before the account and the window, so it is registered before the box appears
        // and outlives them.
        BoxParentPrompt prompt;
        _server->setLoginFlowUser(QStringLiteral("bob"));
        // The server answers the revocation with status 500, so bob's app password stays valid and
        // the user has to be told.
        _server->addFault(ServerFault::on("DELETE", QLatin1String(Protocol::appPasswordPath)).answer(500));
        LoginBrowser browser;
        AccountPtr account;
        AccountStatePtr state = refusedAccount(account);
        QVERIFY(state);
        WebFlowCredentialsDialog *dialog = openDialog();
        QTRY_COMPARE(browser.lastStatus, 200);
        dialog->flow2AuthWidget()->slotPollNow();

        QTRY_COMPARE(prompt.shown.size(), 1);
        QCOMPARE(prompt.shown.first().name, QStringLiteral("relogin-revocation-failed"));
        QCOMPARE(prompt.shown.first().parent, QPointer<QWidget>(dialog));
        QVERIFY(prompt.shown.first().text.contains(QLatin1String("HTTP status 500")));
        // The raise is due 100 ms after the error, and advancing the clock makes it happen now.
        // The box must still be up and belong to the window afterwards.
        _clock->advance(100ms); // the window raises itself
        QVERIFY(prompt.box);
        QVERIFY(prompt.box->isVisible());
        QCOMPARE(prompt.box->parentWidget(), dialog);
        QVERIFY(saveScreenshot(prompt.box.data(), QStringLiteral("relogin-revocation-failed")));
        prompt.box->accept();
    }

    void closingStopsTheFlowAndLeavesTheAccountSignedOut()
    {
        LoginBrowser browser(false);
        AccountPtr account;
        AccountStatePtr state = refusedAccount(account);
        QVERIFY(state);
        QSignalSpy asked(account->credentials(), &AbstractCredentials::asked);
        QPointer<WebFlowCredentialsDialog> dialog = openDialog();
        QSignalSpy closed(dialog.data(), &WebFlowCredentialsDialog::onClose);
        // Waits until the link has been opened, so that the login flow is really running when the
        // window is closed.
        QTRY_COMPARE(browser.opened.size(), 1);
        dialog->close();
        QCOMPARE(closed.size(), 1);
        // Closing counts as an answer: asked is emitted although the credentials are not ready,
        // and the account becomes signed out instead of waiting on.
        QCOMPARE(asked.size(), 1);
        QVERIFY(!account->credentials()->ready());
        QTRY_COMPARE(state->state(), AccountState::SignedOut);
        QTRY_VERIFY(dialog.isNull());
        // Two minutes of clock time would bring polls if the flow were still running. The short
        // real wait lets such requests reach the server before they are counted.
        _clock->advance(120s);
        QTest::qWait(20);
        QCOMPARE(polls(), 0);
    }

    void errorsRaiseAndHide()
    {
        LoginBrowser browser(false);
        AccountPtr account = makeAccount(_server->url(), new WebFlowCredentials);
        // Declared after the account, so it is destroyed first and its pointer to the account
        // stays valid throughout.
        WebFlowCredentialsDialog dialog(account.data(), true);
        dialog.show();
        QSignalSpy style(&dialog, &WebFlowCredentialsDialog::styleChanged);
        dialog.setError(QStringLiteral("broken"));
        QCOMPARE(shownError(&dialog), QStringLiteral("broken"));
        // An empty text hides the label again, so no old error remains next to a new attempt.
        dialog.setError(QString());
        QCOMPARE(shownError(&dialog), QString());
        dialog.setUrl(_server->url()); // nothing in login-flow-v2 mode
        // A new palette stands for a switch of the desktop's colours, which the window passes on
        // as styleChanged.
        dialog.setPalette(QPalette(Qt::darkBlue));
        QVERIFY(!style.isEmpty());
    }

    void showingTheSettingsWindowRaisesIt()
    {
        LoginBrowser browser(false);
        AccountPtr account = makeAccount(_server->url(), new WebFlowCredentials);
        WebFlowCredentialsDialog dialog(account.data(), true);
        dialog.showMinimized();
        // Only schedules the raise. It is still pending after 99 ms and happens with the next
        // millisecond, at 100 ms exactly.
        dialog.slotShowSettingsDialog();
        _clock->advance(99ms);
        QVERIFY(dialog.isMinimized());
        _clock->advance(1ms);
        QVERIFY(!dialog.isMinimized());
    }
};

QTEST_MAIN(TestWebFlowCredentialsDialog)
#include "testwebflowcredentialsdialog.moc"
