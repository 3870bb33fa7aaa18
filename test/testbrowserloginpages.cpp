// SPDX-License-Identifier: GPL-2.0-or-later
// The setup wizard's browser-login pages against the test server: login flow v2 (page 4) and
// OAuth2 (page 3), from the detected auth type to page 6, their errors, the fallback to the
// password page, and going back.
#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "creds/httpcredentialsgui.h"
#include "creds/webflowcredentials.h"
#include "flow2authcredspage.h"
#include "folderman.h"
#include "flow2authwidget.h"
#include "loginbrowser.h"
#include "loginflowv2.h"
#include "manualclock.h"
#include "memorykeychain.h"
#include "oauthtokenendpoint.h"
#include "screenshot.h"
#include "skarveloauthcredspage.h"
#include "skarvelwizard.h"
#include "testserver.h"
#include "testutils.h"
#include "theme.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QCommandLinkButton>
#include <QGuiApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

using namespace SKV;
using namespace SKV::Test;

namespace {
const QString alice = QStringLiteral("alice");
// Compared letter for letter with the page's error label, so a change of wording there has to be
// made here as well.
const QString errorText = QStringLiteral("An error occurred while connecting. Please try again.");
} // namespace

// Drives real wizard pages against one in-process server that lives for the whole class. A test
// creates its LoginBrowser first and then calls wizardAt(), because showing a login page may open
// the browser at once. Nothing here reacts to connectToSKUrl, so the tests spy on that signal and
// call successfulStep() themselves to reach the advanced page. init() renews the clock and the
// request log, while the keychain keeps its entries from one test to the next.
class TestBrowserLoginPages : public QObject
{
    Q_OBJECT

    TestServer _server;
    // Holds a pointer to _server and is declared after it, so it is destroyed first.
    std::unique_ptr<OAuthTokenEndpoint> _endpoint;
    // The advanced page proposes a local folder through the folder manager.
    std::unique_ptr<FolderMan> _folderMan;
    // Outlives the wizards and accounts of a test, which is what lets the restart test find the
    // stored token again.
    MemoryKeychain _keychain;
    std::unique_ptr<ManualClock> _clock;

    // A wizard on the server page that then learns the auth type, as the driver makes it.
    std::unique_ptr<SkarvelWizard> wizardAt(DetermineAuthTypeJob::AuthType type)
    {
        auto wizard = std::make_unique<SkarvelWizard>();
        AccountPtr account = Account::create();
        account->setUrl(_server.url());
        wizard->setAccount(account);
        wizard->setStartId(ServerSetupPageId);
        // QWizard takes up a new start id on restart(), and the server page then becomes the first
        // entry of the history that back() returns to.
        wizard->restart();
        wizard->show();
        // Comes last: the wizard must already stand on the server page, and this call moves it on
        // to the login page before wizardAt() returns.
        wizard->setAuthType(type);
        return wizard;
    }

    static QLabel *oauthError(SkarvelWizard &wizard) { return wizard.page(OAuthCredsPageId)->findChild<QLabel *>(QStringLiteral("errorLabel")); }
    static SkarvelOAuthCredsPage *oauthPage(SkarvelWizard &wizard) { return qobject_cast<SkarvelOAuthCredsPage *>(wizard.page(OAuthCredsPageId)); }
    static Flow2AuthCredsPage *flow2Page(SkarvelWizard &wizard) { return qobject_cast<Flow2AuthCredsPage *>(wizard.page(Flow2AuthCredsPageId)); }

private Q_SLOTS:
    void initTestCase()
    {
        // Makes the type known to the meta-object system, so that it can pass through queued
        // signals and QVariant.
        qRegisterMetaType<OAuth::Result>();
        _server.addUser(alice, QStringLiteral("secret"));
        _server.setLoginFlowUser(alice);
        QVERIFY(_server.start());
        // Client id and secret come from the theme instead of literals, so another theme needs no
        // change here.
        _endpoint = std::make_unique<OAuthTokenEndpoint>(&_server, Theme::instance()->oauthClientId(), Theme::instance()->oauthClientSecret());
        _folderMan = std::make_unique<FolderMan>();
    }

    // Members die in reverse order of declaration, so without this reset the keychain would be
    // gone before the folder manager.
    void cleanupTestCase() { _folderMan.reset(); }

    void init()
    {
        // Plain assignment would build the new clock while the old one still exists and destroy
        // the old one afterwards; the reset keeps two clocks from overlapping.
        _clock.reset();
        _clock = std::make_unique<ManualClock>();
        _server.clearRequests();
    }

    void loginFlowReachesTheAdvancedPage()
    {
        LoginBrowser browser;
        auto wizard = wizardAt(DetermineAuthTypeJob::LoginFlowV2);
        QCOMPARE(wizard->currentId(), int(Flow2AuthCredsPageId));
        // Attached before the first QTRY macro spins the event loop, so a signal caused by a
        // network reply is counted.
        QSignalSpy connectTo(wizard.get(), &SkarvelWizard::connectToSKUrl);
        QTRY_COMPARE(browser.lastStatus, 200);
        // Hidden or disabled are both fine; what matters is that the user cannot skip the login.
        QVERIFY(!wizard->button(QWizard::NextButton)->isVisible() || !wizard->button(QWizard::NextButton)->isEnabled());
        QVERIFY(saveScreenshot(wizard.get(), QStringLiteral("wizard-flow2")));

        Q_EMIT wizard->onActivate(); // back from the browser: poll at once
        QTRY_COMPARE(connectTo.size(), 1);
        QCOMPARE(connectTo.at(0).at(0).toString(), _server.url().toString());

        wizard->successfulStep();
        QCOMPARE(wizard->currentId(), int(AdvancedSetupPageId));
        QVERIFY(!wizard->button(QWizard::BackButton)->isEnabled());
        // The caller owns the returned credentials, hence the unique_ptr.
        std::unique_ptr<AbstractCredentials> credentials(wizard->getCredentials());
        auto webflow = qobject_cast<WebFlowCredentials *>(credentials.get());
        QVERIFY(webflow);
        QCOMPARE(webflow->user(), alice);
        // The password is the app password the server issued for this flow, not alice's own login
        // password.
        QCOMPARE(webflow->password(), _server.loginFlowV2().lastAppPassword());
    }

    void loginFlowBackReleasesTheFlow()
    {
        LoginBrowser browser(false);
        auto wizard = wizardAt(DetermineAuthTypeJob::LoginFlowV2);
        Flow2AuthCredsPage *page = flow2Page(*wizard);
        QTRY_VERIFY(page->flow2AuthWidget()->flow());
        // Hands the page a finished login directly, so that there is a user and a password for
        // back() to clear.
        flow2Page(*wizard)->slotFlow2AuthResult(Flow2Auth::LoggedIn, QString(), alice, QStringLiteral("pw"));
        wizard->back();
        QCOMPARE(wizard->currentId(), int(ServerSetupPageId));
        QVERIFY(!page->flow2AuthWidget()->flow());
        // The page still returns a credentials object after going back, but an empty one: neither
        // name nor password of the abandoned login may survive.
        std::unique_ptr<AbstractCredentials> credentials(page->getCredentials());
        QVERIFY(credentials->user().isEmpty());
        QVERIFY(credentials->password().isEmpty());
    }

    void oauthReachesTheAdvancedPage()
    {
        LoginBrowser browser;
        auto wizard = wizardAt(DetermineAuthTypeJob::OAuth);
        QSignalSpy connectTo(wizard.get(), &SkarvelWizard::connectToSKUrl);
        QCOMPARE(wizard->currentId(), int(OAuthCredsPageId));
        QTRY_COMPARE(connectTo.size(), 1);
        QCOMPARE(browser.opened.size(), 1);
        QCOMPARE(browser.opened.first().path(), QStringLiteral("/index.php/apps/oauth2/authorize"));
        // Gives a second connectToSKUrl time to turn up; the count must still be one afterwards.
        QTest::qWait(20);
        QCOMPARE(connectTo.size(), 1);

        wizard->successfulStep();
        QCOMPARE(wizard->currentId(), int(AdvancedSetupPageId));
        QVERIFY(!wizard->button(QWizard::BackButton)->isEnabled());
        std::unique_ptr<AbstractCredentials> credentials(wizard->getCredentials());
        QVERIFY(qobject_cast<HttpCredentialsGui *>(credentials.get()));
        QCOMPARE(credentials->user(), alice);
        QVERIFY(!credentials->password().isEmpty());
    }

    // An account set up on the OAuth2 page stays an OAuth2 account across a restart: its
    // refresh token gets a new access token, sent as a Bearer token, and no other keychain
    // entry or setting holds the refresh token.
    void oauthAccountStaysOAuthAfterARestart()
    {
        AccountManager *manager = AccountManager::instance();
        const QString service = Theme::instance()->appName();
        const QString url = _server.url().toString();
        const QString entry = AbstractCredentials::keychainKey(url, alice, QStringLiteral("0"));
        {
            // The inner block ends the wizard and the browser before the restore, so the account
            // has to reconnect without any login page.
            LoginBrowser browser;
            auto wizard = wizardAt(DetermineAuthTypeJob::OAuth);
            QSignalSpy connectTo(wizard.get(), &SkarvelWizard::connectToSKUrl);
            QTRY_COMPARE(connectTo.size(), 1);
            wizard->successfulStep();
            AccountPtr account = wizard->account();
            // From here the test does by hand what follows a login: user, credentials, adding the
            // account and saving it.
            account->setDavUser(alice);
            account->setCredentials(wizard->getCredentials());
            manager->addAccount(account);
            manager->save(true);
            // The keychain write is asynchronous, so the entry has to be there before the manager
            // shuts down.
            QTRY_VERIFY(_keychain.contains(service, entry));
            manager->shutdown();
        }
        // One pass of the event loop, which also carries out pending deferred deletions.
        QTest::qWait(0);
        // Read before the restore, since the refresh may replace the token; the config file is
        // checked below for both this value and the one stored by then.
        const QByteArray refreshToken = _keychain.value(service, entry);
        QVERIFY(!refreshToken.isEmpty());

        QCOMPARE(manager->restore(false), AccountManager::AccountsRestoreSuccess);
        QCOMPARE(manager->accounts().size(), 1);
        const AccountStatePtr state = manager->accounts().first();
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 10000);
        QVERIFY(qobject_cast<HttpCredentialsGui *>(state->account()->credentials()));
        QCOMPARE(_server.requests("PROPFIND").last().header("Authorization"), "Bearer " + _endpoint->lastAccessToken().toUtf8());
        QVERIFY(!_keychain.contains(service, AbstractCredentials::keychainKey(url, alice + QStringLiteral("_app-password"), QStringLiteral("0"))));
        const QByteArray config = SKV::Test::readFile(ConfigFile().configFile());
        // The newline in the pattern rules out a longer value that merely begins with http.
        QVERIFY(config.contains("authType=http\n"));
        QVERIFY(!config.contains(refreshToken));
        QVERIFY(!config.contains(_keychain.value(service, entry)));
        // Leaves the shared manager without this account for the tests that follow.
        manager->shutdown();
    }

    void oauthErrorLineAndLinks()
    {
        LoginBrowser browser(false);
        auto wizard = wizardAt(DetermineAuthTypeJob::OAuth);
        SkarvelOAuthCredsPage *page = oauthPage(*wizard);
        QTRY_COMPARE(browser.opened.size(), 1);
        page->asyncAuthResult(OAuth::Error, QString(), QString(), QString());
        // isHidden() tells whether the label itself was hidden, whatever the visibility of its
        // parents.
        QVERIFY(!oauthError(*wizard)->isHidden());
        QCOMPARE(oauthError(*wizard)->text(), errorText);
        QVERIFY(saveScreenshot(wizard.get(), QStringLiteral("wizard-oauth")));

        page->findChild<QCommandLinkButton *>(QStringLiteral("copyLinkButton"))->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromLatin1(page->oauth()->authorisationLink().toEncoded()));
        QVERIFY(!oauthError(*wizard)->isHidden());
        page->findChild<QCommandLinkButton *>(QStringLiteral("openLinkButton"))->click();
        QVERIFY(oauthError(*wizard)->isHidden());
        // One opening came from entering the page and one from the button; copying the link opened
        // nothing.
        QCOMPARE(browser.opened.size(), 2);

        // Back closes the listener: a late redirect finds nobody.
        const QUrl redirect(QUrlQuery(browser.opened.last()).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        wizard->back();
        QVERIFY(!page->oauth());
        QTcpSocket socket;
        // The port comes from the redirect_uri of the last opened link, which is where a browser
        // would have delivered its answer.
        socket.connectToHost(QHostAddress::LocalHost, quint16(redirect.port()));
        QVERIFY(!socket.waitForConnected(2000));
    }

    void oauthWithoutBrowserFallsBackToThePasswordPage()
    {
        auto wizard = wizardAt(DetermineAuthTypeJob::OAuth); // no URL handler: no browser
        QTRY_COMPARE(wizard->currentId(), int(HttpCredsPageId));
    }
};

QTEST_MAIN(TestBrowserLoginPages)
#include "testbrowserloginpages.moc"
