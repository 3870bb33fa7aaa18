// SPDX-License-Identifier: GPL-2.0-or-later
// The embedded login browser for real (QtWebEngine, offscreen) against the test server's web
// login form: the headers of top-level and sub-resource requests, the "cv" hand-over and its
// origin rule, certificate questions, the https rule, new windows, and the re-login window's
// web-login mode.
#include "account.h"
#include "application.h"
#include "creds/webflowcredentials.h"
#include "desktopsession.h"
#include "logcapture.h"
#include "loginbrowser.h"
#include "manualclock.h"
#include "memorykeychain.h"
#include "protocolconstants.h"
#include "screenshot.h"
#include "scriptedprompt.h"
#include "skarvelwizard.h"
#include "testserver.h"
#include "utility.h"
#include "webenginepage.h"
#include "webflowcredentialsdialog.h"
#include "webloginflow.h"
#include "webview.h"
#include "webviewpage.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineSettings>

#include <memory>
#include <optional>

#include <unistd.h>

using namespace SKV;
using namespace SKV::Test;

namespace {
// Drives real browser pages against a local test server that is started anew for each test
// function and data row. The helpers load a page, run scripts in it and fill in the login form,
// and they spin the event loop while they wait, since the engine answers asynchronously. A
// finished login comes back as a "cv" navigation, which the view turns into a signal, and the
// wizard page and the re-login window turn that into credentials. What reached the server is read
// from its request log, which is why several checks count requests.
const QString alice = QStringLiteral("alice");
const QString password = QStringLiteral("secret");
// In milliseconds, and generous because it bounds waits that normally end much earlier.
constexpr int loadTimeout = 30000;

QUrl formUrl(const TestServer &server)
{
    return QUrl(server.url().toString() + QLatin1String(Protocol::webLoginFlowPath));
}

// The script's answer, or nothing when none came in time. The answer lands in shared state, so
// that one arriving after this function has returned still has somewhere to go.
std::optional<QVariant> evaluate(WebEnginePage *page, const QString &script)
{
    // The outer optional tells "no answer yet" from an answer that is an invalid QVariant, which a
    // script without a usable result can give.
    auto answer = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [answer](const QVariant &value) { *answer = value; });
    // qWaitFor() processes events while it waits, and the callback needs that to be delivered.
    if (!QTest::qWaitFor([&answer] { return answer->has_value(); }, loadTimeout))
        return std::nullopt;
    return *answer;
}

// As evaluate(); a missing answer fails the running test.
QVariant runJavaScript(WebEnginePage *page, const QString &script)
{
    const std::optional<QVariant> answer = evaluate(page, script);
    if (!answer) {
        // qFail() records the failure but does not leave the test function, so the caller goes on
        // with the invalid value returned below.
        QTest::qFail("The page did not answer the script in time", __FILE__, __LINE__);
        return QVariant();
    }
    return *answer;
}

// False covers both a load that failed and one that did not finish in time. The spy is set up
// before setUrl() so that it cannot miss the signal.
bool loaded(WebEnginePage *page, const QUrl &url)
{
    QSignalSpy finished(page, &QWebEnginePage::loadFinished);
    page->setUrl(url);
    return finished.wait(loadTimeout) && finished.first().first().toBool();
}

// Fills and sends the login form once it is there; false when the form never came or the
// page did not take the script.
bool submitLogin(WebEnginePage *page, const QString &user, const QString &pass)
{
    // Polls, because the form may belong to a page that is still loading. Here evaluate() is used
    // and not runJavaScript(), so a missing answer means "not yet" and does not fail the test by
    // itself.
    const bool formShown = QTest::qWaitFor(
        [page] {
            // The double negation turns the element or null into a boolean, as a DOM element
            // itself cannot be handed back as a QVariant.
            const std::optional<QVariant> shown = evaluate(page, QStringLiteral("!!document.getElementById('login')"));
            return shown && shown->toBool();
        },
        loadTimeout);
    if (!formShown)
        return false;
    // The values are pasted into quoted JavaScript strings unescaped, so they must hold no single
    // quote, backslash or line break. The closing "true" gives the script a definite result.
    // Passing both values in one arg() call keeps a "%2" inside the user name from being replaced.
    return evaluate(page, QStringLiteral("document.getElementById('user').value = '%1';"
                                         "document.getElementById('password').value = '%2';"
                                         "document.getElementById('login').submit(); true")
                              .arg(user, pass))
        .has_value();
}
} // namespace

class TestWebView : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;

private Q_SLOTS:
    // Runs before each test function and each data row, so request counts start from zero and no
    // login carries over.
    void init()
    {
        _server = std::make_unique<TestServer>();
        _server->addUser(alice, password);
        QVERIFY(_server->start());
    }

    void cleanup() { _server.reset(); }

    void formLoadsWithTheProgramsHeaders()
    {
        WebView view;
        view.resize(600, 500);
        view.show();
        QVERIFY(loaded(view.page(), formUrl(*_server)));
        // The browser asks for the icon on its own, possibly after the page has reported its load
        // as finished, so the request has to be waited for.
        QTRY_VERIFY_WITH_TIMEOUT(!_server->requests("GET", QStringLiteral("/favicon.ico")).isEmpty(), loadTimeout);

        // The load above succeeded, so the log holds at least this one request.
        const HttpRequest top = _server->requests("GET", QLatin1String(Protocol::webLoginFlowPath)).first();
        QCOMPARE(top.header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(top.header("User-Agent"), Utility::userAgentString());
        QCOMPARE(top.header("Accept-Language"), WebView::acceptLanguage(QLocale::system().name()));
        // The icon is a sub-resource: the API header belongs to the top-level request and must not
        // spread to what the page pulls in.
        for (const HttpRequest &icon : _server->requests("GET", QStringLiteral("/favicon.ico")))
            QVERIFY(icon.header("OCS-APIREQUEST").isNull());

        QCOMPARE(runJavaScript(view.page(), QStringLiteral("document.title")).toString(), QStringLiteral("Vantora test login"));
        // The size hint becomes valid some time after the load, so it is polled and not read once.
        QTRY_VERIFY_WITH_TIMEOUT(view.minimumSizeHint().isValid(), loadTimeout);
        QVERIFY(saveScreenshot(&view, QStringLiteral("webview-login")));
    }

    void handOver_data()
    {
        QTest::addColumn<QString>("handOverServer"); // "%1": the test server's port
        QTest::addColumn<bool>("caught");
        QTest::newRow("same origin") << QString() << true;
        QTest::newRow("other host") << "http://localhost:%1" << false;
        QTest::newRow("other port") << "http://127.0.0.1:1" << false;
    }
    void handOver()
    {
        QFETCH(QString, handOverServer);
        QFETCH(bool, caught);
        // The port is known once init() has started the server, so it is filled in here and not in
        // the table. replace() also suits the row without a "%1", where arg() would print a
        // warning.
        if (!handOverServer.isEmpty())
            _server->webLoginFlow().setHandOverServer(QString(handOverServer).replace(QLatin1String("%1"), QString::number(_server->serverPort())));
        LogCapture log;
        WebView view;
        QSignalSpy catches(&view, &WebView::urlCatched);
        QVERIFY(loaded(view.page(), formUrl(*_server)));
        view.setUrl(formUrl(*_server)); // through the view, so the origin is known
        // Two loads were made, one through the page and one through the view, so the second GET
        // marks the reload.
        QTRY_VERIFY_WITH_TIMEOUT(_server->requests("GET", QLatin1String(Protocol::webLoginFlowPath)).size() == 2, loadTimeout);
        // The server sees the GET before the browser has swapped documents. Without this pause the
        // form of the first load could be filled in and then thrown away.
        QTest::qWait(200);
        QVERIFY(submitLogin(view.page(), alice, password));
        QTRY_VERIFY_WITH_TIMEOUT(!_server->requests("POST", QLatin1String(Protocol::webLoginFlowPath)).isEmpty(), loadTimeout);
        const QString appPassword = _server->webLoginFlow().lastAppPassword();
        if (caught) {
            QTRY_COMPARE_WITH_TIMEOUT(catches.size(), 1, loadTimeout);
            // The signal carries user, password and server, in that order.
            QCOMPARE(catches.at(0).at(0).toString(), alice);
            QCOMPARE(catches.at(0).at(1).toString(), appPassword);
            QCOMPARE(catches.at(0).at(2).toString(), _server->url().toString());
        } else {
            // The log line shows that the hand-over arrived and was decided on. Checking for no
            // signal before that would pass simply by being too early.
            QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("Refused a login hand-over")) == 1, loadTimeout);
            QCOMPARE(catches.size(), 0);
        }
        // Searching the log for an empty password would prove nothing, so this comes first.
        QVERIFY(!appPassword.isEmpty());
        QCOMPARE(log.count(appPassword), 0);
    }

    // One prompt object records the questions of both views, so its count runs on through the
    // test: one after the refused load, still one after the approved load, and two after the link
    // to http.
    void certificateQuestionsAndTheHttpsRule()
    {
        QString error;
        const TestCertificates certificates = TestCertificates::generate(&error);
        QVERIFY2(certificates.isValid(), qPrintable(error));
        TestServer tls;
        tls.setTls(certificates);
        QVERIFY(tls.start());
        ScriptedPrompt prompt;
        WebView view;

        // Refused: the load fails.
        QVERIFY(!loaded(view.page(), formUrl(tls)));
        // The view has asked exactly one question, and the prompt's unscripted answer led to the
        // failed load.
        QCOMPARE(prompt.asked(), QStringList{QStringLiteral("webview-certificate-error")});
        const QString fingerprint = Utility::formatFingerprint(certificates.serverCertificate.digest(QCryptographicHash::Sha256).toHex(), true);
        QVERIFY(prompt.lastMessage().text.contains(fingerprint));
        QVERIFY(prompt.lastMessage().text.contains(QStringLiteral("The host \"127.0.0.1\" provided an invalid certificate. Continue?")));
        QCOMPARE(prompt.lastMessage().safeAnswer, 1);

        // An approved certificate loads without a question.
        WebView approved;
        // Has to be set before the load, as the certificate is judged while connecting.
        approved.setApprovedCertificates({certificates.serverCertificate});
        QVERIFY(loaded(approved.page(), formUrl(tls)));
        QCOMPARE(prompt.asked().size(), 1);

        // Once on https, a link to http is refused with a warning.
        QSignalSpy urlChanged(approved.page(), &QWebEnginePage::urlChanged);
        // The page navigates itself, as a link would, so the request passes through the page's
        // navigation rule. The script ends in "true" to have an answer to wait for.
        runJavaScript(approved.page(), QStringLiteral("location.href = '%1'; true").arg(formUrl(*_server).toString()));
        QTRY_COMPARE_WITH_TIMEOUT(prompt.asked().size(), 2, loadTimeout);
        QCOMPARE(prompt.asked().last(), QStringLiteral("webview-security-warning"));
        QCOMPARE(prompt.lastMessage().title, QStringLiteral("Security warning"));
        // Gives a navigation that slipped through time to change the url before it is checked.
        QTest::qWait(100);
        QCOMPARE(approved.page()->url(), formUrl(tls));
        // The plain http server was not used earlier in this test, so an entirely empty log shows
        // that the refused link never reached it.
        QVERIFY(_server->requests().isEmpty());
    }

    void newWindowsGoToTheDesktopBrowser()
    {
        LoginBrowser browser(false);
        WebView view;
        // window.open() is called here without a click by the user, which the engine blocks unless
        // this is set.
        view.page()->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
        QVERIFY(loaded(view.page(), formUrl(*_server)));
        // Leaves just the requests that window.open() causes for the check at the end.
        _server->clearRequests();
        runJavaScript(view.page(), QStringLiteral("window.open('%1/status.php'); true").arg(_server->url().toString()));
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, loadTimeout);
        QCOMPARE(browser.opened.first(), QUrl(_server->url().toString() + QStringLiteral("/status.php")));
        // A short grace period, since a request from the embedded browser would come in later than
        // the call recorded above.
        QTest::qWait(100);
        QVERIFY(_server->requests("GET", QStringLiteral("/status.php")).isEmpty());
    }

    // Follows the login from the wizard's point of view: choosing the web login type switches to
    // the page and enlarges the window, the hand-over starts a connection, and going back restores
    // the size.
    void wizardPageGrowsAndHandsOver()
    {
        SkarvelWizard wizard;
        AccountPtr account = Account::create();
        // Deliberately not the test server, so that the comparison after the login shows the
        // account taking over the url that was handed over.
        account->setUrl(QUrl(QStringLiteral("https://placeholder.example")));
        wizard.setAccount(account);
        wizard.setSKUrl(_server.get()->url().toString());
        wizard.setStartId(ServerSetupPageId);
        wizard.restart();
        wizard.show();
        // Taken before the page switch, as it is both the input of the expected growth and the
        // size to return to.
        const QSize before = wizard.size();
        QSignalSpy connectTo(&wizard, &SkarvelWizard::connectToSKUrl);
        wizard.setAuthType(DetermineAuthTypeJob::WebViewFlow);
        QCOMPARE(wizard.currentId(), int(WebViewPageId));
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        // Calculated from the actual screen, so the test holds whatever size the platform reports.
        QCOMPARE(wizard.size(), WebViewPage::enlargedSize(before, screen));

        WebView *view = qobject_cast<WebViewPage *>(wizard.page(WebViewPageId))->webView();
        // The page takes on its url once the navigation is under way, so it is waited for along
        // with the title below.
        QTRY_VERIFY_WITH_TIMEOUT(view->page()->url() == formUrl(*_server), loadTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(runJavaScript(view->page(), QStringLiteral("document.title")).toString(), QStringLiteral("Vantora test login"), loadTimeout);
        QVERIFY(saveScreenshot(&wizard, QStringLiteral("wizard-weblogin")));

        QVERIFY(submitLogin(view->page(), alice, password));
        QTRY_COMPARE_WITH_TIMEOUT(connectTo.size(), 1, loadTimeout);
        QCOMPARE(connectTo.at(0).at(0).toString(), _server->url().toString());
        QCOMPARE(account->url(), _server->url());
        // The caller owns the returned object, and the smart pointer deletes it.
        std::unique_ptr<AbstractCredentials> credentials(wizard.getCredentials());
        QCOMPARE(credentials->user(), alice);
        QCOMPARE(credentials->password(), _server->webLoginFlow().lastAppPassword());

        wizard.back();
        QCOMPARE(wizard.size(), before);
    }

    // The window is expected to turn down a login under another name and start over, and to finish
    // once the account's own user logs in. Until then the credentials must not report an answer.
    void reloginWindowInWebLoginMode()
    {
        ManualClock clock;
        MemoryKeychain keychain;
        // This is process-wide state, which is why the last line of the test puts it back.
        DesktopSession::setHeadlessOverride(false);
        // bob is a real user with a valid password, so the server accepts him and the refusal must
        // come from the window's comparison with the account.
        _server->addUser(QStringLiteral("bob"), password);
        // Has to be announced before askFromUser(), as the window is expected to open with the web
        // login and not with Flow2.
        _server->capabilities().insert(QStringLiteral("globalscale"), QJsonObject{{QStringLiteral("desktoplogin"), 1}});
        AccountPtr account = Account::create();
        account->setUrl(_server->url());
        account->setProperty("id", QStringLiteral("0"));
        account->setDavUser(alice);
        account->setSettingsMap({{QStringLiteral("webflow_user"), alice}});
        account->setCredentials(new WebFlowCredentials);
        QSignalSpy asked(account->credentials(), &AbstractCredentials::asked);
        account->credentials()->askFromUser();

        WebFlowCredentialsDialog *dialog = nullptr;
        // The credentials open the window themselves and hand out no pointer, so it is searched
        // for among the top-level widgets. The assignment sits inside the condition to repeat the
        // search on each poll, and the cast gives both returns of the lambda the same type.
        QTRY_VERIFY_WITH_TIMEOUT(dialog = QApplication::topLevelWidgets().isEmpty() ? nullptr : [] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto d = qobject_cast<WebFlowCredentialsDialog *>(w))
                    return d;
            return static_cast<WebFlowCredentialsDialog *>(nullptr);
        }(), loadTimeout);
        QVERIFY(!dialog->isUsingFlow2());
        QVERIFY(!dialog->flow2AuthWidget());
        QTRY_COMPARE_WITH_TIMEOUT(_server->requests("GET", QLatin1String(Protocol::webLoginFlowPath)).size(), 1, loadTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->webView()->page()->url() == formUrl(*_server), loadTimeout);
        // Lets the page settle before the form is filled in, as a matching url does not yet mean a
        // finished document.
        QTest::qWait(300);

        // Another user: the error shows and the form is loaded again.
        QVERIFY(submitLogin(dialog->webView()->page(), QStringLiteral("bob"), password));
        // One GET came from opening the window, so a second one means that the form was loaded
        // again.
        QTRY_VERIFY_WITH_TIMEOUT(_server->requests("GET", QLatin1String(Protocol::webLoginFlowPath)).size() == 2, loadTimeout);
        // The label is found by how its text begins, as the rest depends on the account.
        QLabel *error = nullptr;
        for (QLabel *label : dialog->findChildren<QLabel *>())
            if (label->text().startsWith(QLatin1String("Please login with the account:")))
                error = label;
        QVERIFY(error && !error->isHidden());
        QCOMPARE(asked.size(), 0);
        // The login that is not kept does not stay valid on the server.
        const QString bobsPassword = _server->webLoginFlow().lastAppPassword();
        QVERIFY(!bobsPassword.isEmpty());
        // The window sends the DELETE on its own, so the password may stay valid for a moment
        // after the error shows.
        QTRY_VERIFY(!_server->checkPassword(QStringLiteral("bob"), bobsPassword));
        QCOMPARE(_server->requests("DELETE", QLatin1String(Protocol::appPasswordPath)).size(), 1);
        QTest::qWait(300);
        QVERIFY(saveScreenshot(dialog, QStringLiteral("relogin-weblogin")));

        // Becomes null when the window is destroyed. The plain pointer would dangle then and could
        // not be tested.
        QPointer<WebFlowCredentialsDialog> guard(dialog);
        QVERIFY(submitLogin(dialog->webView()->page(), alice, password));
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, loadTimeout);
        QVERIFY(account->credentials()->ready());
        QCOMPARE(account->credentials()->password(), _server->webLoginFlow().lastAppPassword());
        // The window is expected to delete itself after a successful login, which needs the event
        // loop and so is polled.
        QTRY_VERIFY(guard.isNull());
        DesktopSession::setHeadlessOverride(std::nullopt);
    }
};

// Written out because the flags, the login scheme and the attribute have to be in place before the
// QApplication exists, and a generated main would leave no room for them.
int main(int argc, char **argv)
{
    // Chromium refuses to run as root with its sandbox on; everyone else keeps it.
    const bool runningAsRoot = ::geteuid() == 0;
    if (runningAsRoot)
        qWarning("Running as root: the browser engine's sandbox is off");
    // The engine reads this variable when it starts, so setting it later has no effect. The value
    // already in the environment is passed in as a starting point.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", Application::chromiumFlags(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), runningAsRoot));
    // Qt WebEngine takes custom url schemes only before the application object is created.
    WebView::registerLoginScheme();
    // Qt WebEngine needs shared OpenGL contexts, and Qt reads this attribute while the application
    // is being constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestWebView test;
    return QTest::qExec(&test, argc, argv);
}

#include "testwebview.moc"
