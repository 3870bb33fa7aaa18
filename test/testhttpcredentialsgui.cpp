// SPDX-License-Identifier: GPL-2.0-or-later
// The interactive password credentials: the app-password link by server version, and the
// question after a refusal for each login type the server asks for (password dialog, OAuth2 in
// the test browser, unsupported types), with the question starting on the manual clock.
#include "credentialsfactory.h"
#include "credsfixture.h"
#include "creds/dummycredentials.h"
#include "httpcredentialsgui.h"
#include "logcapture.h"
#include "loginbrowser.h"
#include "manualclock.h"
#include "memorykeychain.h"
#include "oauthtokenendpoint.h"
#include "protocolconstants.h"
#include "screenshot.h"
#include "scriptedprompt.h"
#include "testserver.h"
#include "theme.h"
#include "webflowcredentials.h"
#include "utility.h"

#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;
using namespace std::chrono_literals;

namespace {
// Password credentials the server refused: the password "old" is kept as the previous one; the
// keychain read may have failed with a text.
class RefusedCredentials : public HttpCredentialsGui
{
public:
    // Gives the base class no password and no client certificate and then sets the protected state
    // directly, so a case starts right after the refusal without a keychain read or a refused
    // request.
    explicit RefusedCredentials(const QString &user, const QString &keychainError = QString())
        : HttpCredentialsGui(user, QString(), QByteArray(), QByteArray())
    {
        _previousPassword = QStringLiteral("old");
        _ready = false;
        _fetchErrorString = keychainError;
    }
    // An OAuth2 login whose refresh token the server refused: it has none left.
    void refusedOAuth() { _refreshToken = QString(QLatin1String("")); }
};

// The folder of alice, on which the Bearer challenge is placed. The Basic challenge is placed on
// "/" instead.
const QString davRoot = QStringLiteral("/remote.php/dav/files/alice/");

// A 401 whose WWW-Authenticate header names the scheme, which decides how the user is asked. The
// method and path limit it to one kind of request, so the rest of the server answers normally.
ServerFault challenge(const QByteArray &method, const QString &path, const QByteArray &scheme)
{
    ServerFault fault;
    fault.method = method;
    fault.path = path;
    fault.status = 401;
    fault.headers.append({"WWW-Authenticate", scheme + " realm=\"Vantora\""});
    return fault;
}
} // namespace

// The server and the token endpoint serve the whole run. Keychain, clock, credentials and account
// are made anew for each case, so an answer stored in one case cannot spare the question in the
// next.
class TestHttpCredentialsGui : public QObject
{
    Q_OBJECT

    TestServer _server;
    std::unique_ptr<OAuthTokenEndpoint> _endpoint;
    std::unique_ptr<MemoryKeychain> _keychain;
    std::unique_ptr<ManualClock> _clock;
    // Refers to the credentials given to _account. A case that replaces one has to replace both,
    // as dialogText() does. The tests never delete it.
    HttpCredentialsGui *_creds = nullptr;
    AccountPtr _account;

    // The server asks for a password (Basic), for OAuth2 (an old server with a bearer
    // challenge) or for login flow v2 (a new server).
    enum class Login { Basic, OAuth, FlowV2 };
    // Call it after the account is made and before ask(), as it may change the account's server
    // version. Basic leaves the version alone, so a case can choose its own one, for example
    // 13.0.0 to get the link into the dialog.
    void serverWants(Login login)
    {
        if (login == Login::Basic) {
            _server.addFault(challenge("GET", QStringLiteral("/"), "Basic"));
        } else if (login == Login::OAuth) {
            _account->setServerVersion(QStringLiteral("10.0.5"));
            _server.addFault(challenge("PROPFIND", davRoot, "Bearer"));
        } else {
            _account->setServerVersion(QStringLiteral("16.0.0"));
        }
    }

    // Pins the delay before the question to exactly 100 ms: after 99 ms the server must not have
    // seen a request, and one more millisecond starts it. The requests that follow are real
    // network traffic, so asked is awaited in real time. init() has cleared the record, or the
    // count of 0 would not hold.
    void ask(QSignalSpy &asked)
    {
        _creds->askFromUser();
        _clock->advance(99ms);
        QCOMPARE(_server.requests().size(), 0);
        _clock->advance(1ms);
        QTRY_COMPARE(asked.size(), 1);
    }

private Q_SLOTS:
    void initTestCase()
    {
        _server.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        _server.setLoginFlowUser(QStringLiteral("alice"));
        QVERIFY(_server.start());
        _endpoint = std::make_unique<OAuthTokenEndpoint>(&_server, Theme::instance()->oauthClientId(), Theme::instance()->oauthClientSecret());
    }

    // The keychain and the manual clock are set up before the credentials, so these find them from
    // the start. Clearing the requests is what ask() relies on.
    void init()
    {
        _server.clearFaults();
        _server.clearRequests();
        _keychain = std::make_unique<MemoryKeychain>();
        _clock = std::make_unique<ManualClock>();
        _creds = new RefusedCredentials(QStringLiteral("alice"));
        _account = makeCredentialsAccount(_server.url(), {{QStringLiteral("user"), QStringLiteral("alice")}}, _creds);
    }

    void cleanup()
    {
        // Taken down in the opposite order: the account goes first, while the clock and the
        // keychain are still there for whatever its credentials have pending.
        _account.reset();
        _clock.reset();
        _keychain.reset();
    }

    // An empty type counts as "http". The names are case-sensitive: "HTTP" is unknown and ends
    // with the dummy credentials.
    void credentialsFactory_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("kind");
        QTest::newRow("empty") << QString() << "SKV::HttpCredentialsGui";
        QTest::newRow("http") << "http" << "SKV::HttpCredentialsGui";
        QTest::newRow("webflow") << "webflow" << "SKV::WebFlowCredentials";
        QTest::newRow("dummy") << "dummy" << "SKV::DummyCredentials";
        QTest::newRow("HTTP") << "HTTP" << "SKV::DummyCredentials";
    }
    void credentialsFactory()
    {
        QFETCH(QString, type);
        QFETCH(QString, kind);
        LogCapture log;
        std::unique_ptr<AbstractCredentials> credentials(CredentialsFactory::create(type));
        QCOMPARE(QString::fromLatin1(credentials->metaObject()->className()), kind);
        // The capture starts before create(), so the message about the unknown type is seen. It
        // must come once for "HTTP" and not at all for the known types, including the empty one
        // and "dummy", which gives the same class.
        QCOMPARE(log.count(QStringLiteral("Unknown credentials type: HTTP")), type == QLatin1String("HTTP") ? 1 : 0);
    }

    // The rows sit at the borders between versions: no link below 11 or for an unknown version,
    // and a different settings page for 11, 12 and 13. 12.99.99 still belongs to 12. URLs with and
    // without a slash at the end must both give a single slash before index.php.
    void appPasswordLink_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("link"); // empty: no text
        QTest::newRow("10.0.5") << "10.0.5" << "https://cloud.example" << QString();
        QTest::newRow("unknown") << QString() << "https://cloud.example" << QString();
        QTest::newRow("11.0.0") << "11.0.0" << "https://cloud.example" << "https://cloud.example/index.php/settings/user/security#security";
        QTest::newRow("12.0.0") << "12.0.0" << "https://cloud.example/" << "https://cloud.example/index.php/settings/personal#security";
        QTest::newRow("12.99.99") << "12.99.99" << "https://cloud.example/sub" << "https://cloud.example/sub/index.php/settings/personal#security";
        QTest::newRow("13.0.0") << "13.0.0" << "https://cloud.example/sub/" << "https://cloud.example/sub/index.php/settings/user/security";
    }
    void appPasswordLink()
    {
        QFETCH(QString, version);
        QFETCH(QString, url);
        QFETCH(QString, link);
        _account->setUrl(QUrl(url));
        _account->setServerVersion(version);
        const QString text = HttpCredentialsGui::requestAppPasswordText(_account.data());
        if (link.isEmpty()) {
            QCOMPARE(text, QString());
            return;
        }
        QCOMPARE(text, QStringLiteral("<a href=\"%1\">Click here</a> to request an app password from the web interface.").arg(link));
    }

    void passwordDialogAccepted()
    {
        serverWants(Login::Basic);
        ScriptedPrompt prompt;
        // The answer is tied to the name of the question. A question without a scripted answer
        // counts as cancelled, as the next case uses it.
        prompt.answerText(QStringLiteral("password-dialog"), QStringLiteral("new secret"));
        QSignalSpy asked(_creds, &AbstractCredentials::asked);
        ask(asked);
        QCOMPARE(prompt.asked(), QStringList{QStringLiteral("password-dialog")});
        QCOMPARE(_creds->password(), QStringLiteral("new secret"));
        QVERIFY(_creds->ready());
        QVERIFY(!_creds->isUsingOAuth());
        // The answer is saved at once: the setting is an explicit false, so the next start knows
        // this as a password login. The keychain write is a job and is awaited below.
        QCOMPARE(_account->credentialSetting(QStringLiteral("oauth")), QVariant(false));
        QTRY_VERIFY(std::any_of(_keychain->calls().cbegin(), _keychain->calls().cend(),
                                [](const MemoryKeychain::Call &call) { return call.operation == KeychainJob::Write; }));
    }

    void passwordDialogCancelled()
    {
        serverWants(Login::Basic);
        ScriptedPrompt prompt; // unscripted: cancelled
        QSignalSpy asked(_creds, &AbstractCredentials::asked);
        ask(asked);
        QCOMPARE(prompt.asked(), QStringList{QStringLiteral("password-dialog")});
        QVERIFY(!_creds->ready());
        QCOMPARE(_creds->password(), QString());
        // A null setting differs from the false that an accepted password leaves: after a
        // cancelled dialog nothing was written, so the account keeps what it had.
        QVERIFY(_account->credentialSetting(QStringLiteral("oauth")).isNull()); // nothing persisted
    }

    // The label is rich text, so a text from outside must be escaped: No <keyring> has to arrive
    // as No &lt;keyring&gt;. The %1 in the last row stands for the server URL, which is known only
    // when the test runs.
    void dialogText_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("keychainError");
        QTest::addColumn<QString>("tail"); // after the account line
        QTest::newRow("old server") << "10.0.5" << QString() << QString();
        QTest::newRow("keychain error") << "10.0.5" << "No <keyring>"
                                        << "<br>Reading from keychain failed with error: \"No &lt;keyring&gt;\"<br>";
        QTest::newRow("link") << "13.0.0" << QString() << "<br><a href=\"%1/index.php/settings/user/security\">Click here</a> to request an app password from the web interface.<br>";
    }
    void dialogText()
    {
        QFETCH(QString, version);
        QFETCH(QString, keychainError);
        QFETCH(QString, tail);
        // Replaces the credentials and the account from init(), for a user name with markup
        // characters: a<b&c has to appear in the label as a&lt;b&amp;c. The settings stay empty,
        // because the name comes from the constructor.
        _creds = new RefusedCredentials(QStringLiteral("a<b&c"), keychainError);
        _account = makeCredentialsAccount(_server.url(), {}, _creds);
        _account->setServerVersion(version);
        serverWants(Login::Basic);
        ScriptedPrompt prompt;
        QSignalSpy asked(_creds, &AbstractCredentials::asked);
        ask(asked);
        const UserPrompt::TextRequest request = prompt.lastTextRequest();
        QCOMPARE(request.title, QStringLiteral("Enter Password"));
        QVERIFY(request.password && request.richTextLabel);
        // The display name goes through the same escaping as the user name. A tail without %1
        // comes out of arg() unchanged, so the one expression serves the three rows.
        QCOMPARE(request.label, QStringLiteral("Please enter %1 password:<br><br>Username: a&lt;b&amp;c<br>Account: %2<br>")
                                        .arg(Theme::instance()->appNameGUI(), Utility::escape(_account->displayName()))
                                    + tail.arg(_server.url().toString()));
    }

    // A server that asks for OAuth2, and an OAuth2 account whose refresh was refused on a
    // server that offers new accounts login flow v2: both log in in the browser.
    void oauthLoginInTheBrowser_data()
    {
        QTest::addColumn<bool>("oauthAccount");
        QTest::newRow("server asks for OAuth2") << false;
        QTest::newRow("OAuth2 account, login flow v2 server") << true;
    }
    void oauthLoginInTheBrowser()
    {
        QFETCH(bool, oauthAccount);
        if (oauthAccount) {
            // The cast holds because init() makes a RefusedCredentials for each case. The state of
            // the account outweighs the version here: the same server without it leads to
            // loginFlowV2IsNotAskedHere().
            static_cast<RefusedCredentials *>(_creds)->refusedOAuth();
            serverWants(Login::FlowV2);
        } else {
            serverWants(Login::OAuth);
        }
        LoginBrowser browser;
        ScriptedPrompt prompt;
        QSignalSpy asked(_creds, &AbstractCredentials::asked);
        QSignalSpy linkChanged(_creds, &HttpCredentialsGui::authorisationLinkChanged);
        QUrl linkAtStart;
        // The link is gone again when ask() returns, so it is caught while the login runs. The
        // second change comes with an empty link, and the condition keeps the first value.
        connect(_creds, &HttpCredentialsGui::authorisationLinkChanged, this, [&] {
            if (linkAtStart.isEmpty())
                linkAtStart = _creds->authorisationLink();
        });
        ask(asked);
        QVERIFY(prompt.asked().isEmpty());
        QCOMPARE(QUrlQuery(linkAtStart).queryItemValue(QStringLiteral("user")), QStringLiteral("alice"));
        QCOMPARE(browser.opened.size(), 1);
        QVERIFY(_creds->ready());
        QCOMPARE(_creds->password(), _endpoint->lastAccessToken());
        QVERIFY(_creds->isUsingOAuth());
        QVERIFY(_creds->authorisationLink().isEmpty());
        QTRY_COMPARE(linkChanged.size(), 2); // started, then released
    }

    // An OAuth2 account on a server that no longer has the OAuth2 login: the password dialog
    // says so, and no browser opens on a page that is not there.
    void oauthAccountWithoutOAuthOnTheServer()
    {
        static_cast<RefusedCredentials *>(_creds)->refusedOAuth();
        serverWants(Login::FlowV2);
        // The authorize page answers 404, which is how the missing OAuth2 login is noticed before
        // a browser is opened.
        _server.addFault(ServerFault::on("GET", QLatin1String(Protocol::oauthAuthorizePath)).answer(404));
        LoginBrowser browser;
        ScriptedPrompt prompt;
        prompt.answerText(QStringLiteral("password-dialog"), QStringLiteral("typed"));
        QSignalSpy asked(_creds, &AbstractCredentials::asked);
        ask(asked);
        QCOMPARE(prompt.asked(), QStringList{QStringLiteral("password-dialog")});
        QVERIFY(prompt.lastTextRequest().label.contains(QStringLiteral("no longer offers the browser login")));
        QVERIFY(browser.opened.isEmpty());
        QCOMPARE(_creds->password(), QStringLiteral("typed"));
        // The typed password also changes the kind of login: from here on the account is a
        // password account and the refused OAuth2 state is over.
        QVERIFY(!_creds->isUsingOAuth());
    }

    // No LoginBrowser exists in this case, so nothing takes the link. The question then goes on
    // with the password dialog, and the link is withdrawn.
    void oauthWithoutBrowserFallsBackToTheDialog()
    {
        serverWants(Login::OAuth);
        ScriptedPrompt prompt;
        prompt.answerText(QStringLiteral("password-dialog"), QStringLiteral("typed"));
        QSignalSpy asked(_creds, &AbstractCredentials::asked);
        ask(asked);
        QCOMPARE(prompt.asked(), QStringList{QStringLiteral("password-dialog")});
        QCOMPARE(_creds->password(), QStringLiteral("typed"));
        QVERIFY(_creds->authorisationLink().isEmpty());
    }

    // The account has no OAuth2 login here, and login flow v2 is not handled by these credentials.
    // asked must still come, as ask() checks, so that the caller is not left waiting, but without
    // a dialog and with the credentials not ready.
    void loginFlowV2IsNotAskedHere()
    {
        serverWants(Login::FlowV2);
        LogCapture log;
        ScriptedPrompt prompt;
        QSignalSpy asked(_creds, &AbstractCredentials::asked);
        ask(asked);
        QVERIFY(prompt.asked().isEmpty());
        QCOMPARE(log.count(QStringLiteral("Bad http auth type:")), 1);
        QVERIFY(!_creds->ready());
    }

    void passwordDialogScreenshot()
    {
        // From this version on the label contains the link to the app password page, so the
        // picture shows the dialog with its longest usual text.
        _account->setServerVersion(QStringLiteral("13.0.0"));
        serverWants(Login::Basic);
        ScreenshotPrompt prompt;
        QSignalSpy asked(_creds, &AbstractCredentials::asked);
        ask(asked);
        QVERIFY(prompt.lastSaved());
        // The texts are found by position: 0 is the label, 1 the title and 2 the input field,
        // which starts with the previous password.
        QCOMPARE(prompt.lastTexts().value(1), QStringLiteral("Enter Password"));
        QVERIFY(prompt.lastTexts().value(0).contains(QStringLiteral("Click here")));
        QCOMPARE(prompt.lastTexts().value(2), QStringLiteral("old")); // the previous password
    }
};

// Needs the full application class, because the screenshot case shows a real dialog.
QTEST_MAIN(TestHttpCredentialsGui)
#include "testhttpcredentialsgui.moc"
