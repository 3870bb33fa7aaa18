// SPDX-License-Identifier: GPL-2.0-or-later
// The account setup driver's server discovery, the wizard window and the server address page,
// driven through the window against the in-process test server.
#include "abstractcredswizardpage.h"
#include "abstractsslerrorhandler.h"
#include "account.h"
#include "accountmanager.h"
#include "addcertificatedialog.h"
#include "configfile.h"
#include "creds/credentialsfactory.h"
#include "creds/dummycredentials.h"
#include "folderman.h"
#include "guiutility.h"
#include "logcapture.h"
#include "loginbrowser.h"
#include "netfixture.h"
#include "postfixlineedit.h"
#include "qprogressindicator.h"
#include "darkpalette.h"
#include "screenshot.h"
#include "scriptedprompt.h"
#include "skarvelconnectionmethoddialog.h"
#include "skarvelsetupwizard.h"
#include "skarvelwizard.h"
#include "testserver.h"
#include "theme.h"
#include "vfs.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace SKV;
using namespace SKV::Test;
using namespace std::chrono_literals;

namespace {

// An int, because the answers travel through an int test column and the dialog's result arrives as
// an int in finished().
constexpr int connectionMethodClosed = SkarvelConnectionMethodDialog::DialogClosed;

PostfixLineEdit *urlField(SkarvelWizard *wizard)
{
    return wizard->findChild<PostfixLineEdit *>(QStringLiteral("leUrl"));
}

// Tests ask this label for isHidden() and not isVisible(): isHidden() tells whether the label
// itself was hidden, regardless of whether its page or window is on screen.
QLabel *errorLabel(SkarvelWizard *wizard)
{
    return wizard->findChild<QLabel *>(QStringLiteral("errorLabel"));
}

// Types the address into the server page and presses Next.
void check(SkarvelWizard *wizard, const QString &address)
{
    urlField(wizard)->setText(address);
    wizard->next();
}

// The path must bring its own leading slash, since the two parts are simply joined.
QString withPath(const TestServer &server, const QString &path)
{
    return server.url().toString() + path;
}

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort()
{
    // Listening without a port number makes the system pick a free one. The probe closes when the
    // function returns, so a later connection to that port is refused at once instead of timing
    // out.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// Declines every certificate it is asked about and counts the questions.
class DecliningHandler : public AbstractSslErrorHandler
{
public:
    // The counter is borrowed, not owned, and must outlive the handler's last question.
    explicit DecliningHandler(int *asked) : _asked(asked) {}
    bool handleErrors(QList<QSslError>, const QSslConfiguration &, QList<QSslCertificate> *, AccountPtr) override
    {
        ++*_asked;
        return false;
    }

private:
    int *_asked;
};

// Gives the bare fault; callers add headers, a hit limit or a way of delivery before they pass it
// to the server.
ServerFault fault(const QByteArray &method, const QString &path, int status)
{
    ServerFault f;
    f.method = method;
    f.path = path;
    f.status = status;
    return f;
}

} // namespace

// The tests share one plain server and one folder manager, and init() puts the server back to its
// defaults. A test sets up faults and scripted answers, starts the wizard with runWizard(), types
// an address with check() and waits for a page change or an error. cleanup() closes whatever
// wizard is still open.
class TestSetupWizard : public QObject
{
    Q_OBJECT

    TestServer _server;
    // The status and capabilities as they were right after the server started. Tests edit the
    // server's own copies, and init() writes these back.
    QJsonObject _defaultStatus;
    QJsonObject _defaultCapabilities;
    std::unique_ptr<FolderMan> _folderMan;
    std::unique_ptr<ScriptedPrompt> _prompt;
    // What the wizard reported through wizardDone(), in order; emptied before each test.
    QList<int> _results;
    TestCertificates _certificates;

public Q_SLOTS:
    // Connected by its name through SLOT(). It stands among the public slots because QtTest runs
    // private slots as tests.
    void wizardDone(int result) { _results.append(result); }

private:
    // Starts the wizard, or finds the one already running, and returns its window. Returns null
    // when no driver is running afterwards.
    SkarvelWizard *runWizard()
    {
        SkarvelSetupWizard::runWizard(this, SLOT(wizardDone(int)));
        SkarvelSetupWizard *driver = SkarvelSetupWizard::runningInstance();
        return driver ? driver->wizard() : nullptr;
    }

    // A TLS server with the test CA's certificate, which the wizard's account does not trust.
    bool startTlsServer(TestServer &server, bool requireClientCertificate)
    {
        // TLS is set up before the server starts listening, so the first connection already meets
        // the certificate.
        server.setTls(_certificates, requireClientCertificate);
        return startServer(server);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        // Generated once for the whole run and reused by each TLS test. If this fails, QtTest runs
        // none of the tests, and the message carries the reason.
        _certificates = TestCertificates::generate(&error);
        QVERIFY2(_certificates.isValid(), qPrintable(error));
        QVERIFY(startServer(_server));
        _defaultStatus = _server.status();
        _defaultCapabilities = _server.capabilities();
        _folderMan = std::make_unique<FolderMan>();
        // Short limits keep failing checks quick. Tests that need others set their own, and
        // cleanup() returns to these values.
        SkarvelSetupWizard::setTimeouts({2s, 2s, 500ms});
    }

    void init()
    {
        _server.clearFaults();
        _server.clearRequests();
        _server.status() = _defaultStatus;
        _server.capabilities() = _defaultCapabilities;
        _server.setStatusPath(QStringLiteral("/status.php"));
        // A new prompt for each test, so neither unused answers nor the list of questions asked
        // carries over.
        _prompt = std::make_unique<ScriptedPrompt>();
        _results.clear();
    }

    // The order matters: the wizard is closed first, then the driver's end is awaited, and only
    // then are the shared settings put back, so that a running set-up does not see them change.
    void cleanup()
    {
        if (SkarvelSetupWizard *driver = SkarvelSetupWizard::runningInstance())
            driver->wizard()->reject();
        QTRY_VERIFY(!SkarvelSetupWizard::runningInstance());
        // Objects given to deleteLater() are destroyed here and now, so none of them lingers into
        // the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SkarvelSetupWizard::setTimeouts({2s, 2s, 500ms});
        // A running wizard switches syncing off, and the folder manager is shared by all tests.
        _folderMan->setSyncEnabled(true);
        // The server address can be preset in the settings file or in the theme. Both are emptied,
        // or the next wizard would start with the address of this test.
        ConfigFile().setOverrideServerUrl(QString());
        Theme::instance()->setOverrideServerUrl(QString());
        Theme::instance()->setForceOverrideServerUrl(true);
        _prompt.reset();
    }

    void cleanupTestCase()
    {
        SkarvelSetupWizard::resetTimeouts();
        _folderMan.reset();
    }

    // A second start while a wizard is open must return the same window, driver and account, not
    // begin a new set-up beside it.
    void runWizardTwiceKeepsOneSetUp()
    {
        SkarvelWizard *wizard = runWizard();
        QVERIFY(wizard);
        QCOMPARE(wizard->objectName(), QStringLiteral("skarvelWizard"));
        QCOMPARE(wizard->windowTitle(), QStringLiteral("Add Vantora account"));
        QCOMPARE(wizard->currentId(), int(ServerSetupPageId));
        QVERIFY(!_folderMan->isSyncEnabled());
        // Kept to show that the second start does not swap the account under the open wizard.
        const AccountPtr account = wizard->account();
        SkarvelSetupWizard *driver = SkarvelSetupWizard::runningInstance();

        QCOMPARE(runWizard(), wizard);
        QCOMPARE(SkarvelSetupWizard::runningInstance(), driver);
        QCOMPARE(wizard->account(), account);
        QVERIFY(SkarvelSetupWizard::bringWizardToFrontIfVisible());

        QSignalSpy finished(wizard, &SkarvelWizard::basicSetupFinished);
        wizard->reject();
        // One report with the value 0, which is QDialog::Rejected.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), 0);
        // The driver goes away through the event loop after the window has closed, so its end is
        // awaited and not checked at once.
        QTRY_VERIFY(!SkarvelSetupWizard::runningInstance());
        QVERIFY(!SkarvelSetupWizard::bringWizardToFrontIfVisible());
    }

    // Closing the dialog reports the end once more; whichever runs first, that report or the
    // driver's deletion, a cancelled set-up stores no account and no folder.
    void rejectedSetUpStoresNothing()
    {
        // Compared with the counts from before the set-up, so the test does not depend on starting
        // from an empty program.
        const int accounts = AccountManager::instance()->accounts().size();
        const int folders = _folderMan->map().size();
        SkarvelWizard *wizard = runWizard();
        QVERIFY(wizard);
        QSignalSpy done(SkarvelSetupWizard::runningInstance(), &SkarvelSetupWizard::skarvelWizardDone);
        wizard->reject();
        // Queued calls only: the driver's deletion waits behind them.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        // Exactly one report reaches the listeners, although closing the dialog tells the driver
        // of the end more than once.
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().first().toInt(), int(QDialog::Rejected));
        QCOMPARE(AccountManager::instance()->accounts().size(), accounts);
        QCOMPARE(_folderMan->map().size(), folders);
    }

    // With a forced address the user has nothing to enter: the field is locked, the check starts
    // by itself and the server page gives way to the login page.
    void forcedOverrideChecksAtOnce()
    {
        // Set before the wizard starts, because the start is what locks the field and begins the
        // check.
        ConfigFile().setOverrideServerUrl(_server.url().toString());
        SkarvelWizard *wizard = runWizard();
        QVERIFY(wizard);
        QVERIFY(!urlField(wizard)->isEnabled());
        QTRY_VERIFY(!wizard->page(ServerSetupPageId)->isVisible());
        QTRY_COMPARE(wizard->currentId(), int(Flow2AuthCredsPageId));
        // Exactly one status request, so the automatic start does not run the check twice.
        QCOMPARE(_server.requests("GET", QStringLiteral("/status.php")).size(), 1);
    }

    // The counterpart of the forced case: the address is filled in, but it can still be edited and
    // nothing is sent until Next is pressed, which already has the focus.
    void overrideNotForcedOnlyFillsTheField()
    {
        Theme::instance()->setOverrideServerUrl(_server.url().toString());
        Theme::instance()->setForceOverrideServerUrl(false);
        SkarvelWizard *wizard = runWizard();
        QVERIFY(wizard);
        QCOMPARE(urlField(wizard)->text(), _server.url().toString());
        QVERIFY(urlField(wizard)->isEnabled());
        QTRY_COMPARE(wizard->focusWidget(), wizard->button(QWizard::NextButton));
        QCOMPARE(wizard->currentId(), int(ServerSetupPageId));
        // No check of the address (a slow run may still see the last test's login polls end).
        QVERIFY(_server.requests("GET", QStringLiteral("/status.php")).isEmpty());
    }

    void checkedAddress_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("checked");

        // The port is known here because QtTest runs initTestCase(), which starts the server,
        // before it asks for any rows.
        const QString hostPort = QStringLiteral("127.0.0.1:%1").arg(_server.serverPort());
        // An address without a scheme becomes https; plain http is kept only if it was typed in
        // lower case, as the rows below show.
        QTest::newRow("no scheme") << hostPort << QStringLiteral("https://") + hostPort;
        QTest::newRow("http kept") << QStringLiteral("http://") + hostPort << QStringLiteral("http://") + hostPort;
        QTest::newRow("upper-case http") << QStringLiteral("HTTP://") + hostPort << QStringLiteral("https://") + hostPort;
        QTest::newRow("user info dropped") << QStringLiteral("http://bob:hunter2@") + hostPort << QStringLiteral("http://") + hostPort;
    }

    void checkedAddress()
    {
        QFETCH(QString, typed);
        QFETCH(QString, checked);

        // Opened before the wizard, so it covers everything logged from the start of the set-up to
        // the end of the check.
        LogCapture log;
        SkarvelWizard *wizard = runWizard();
        QSignalSpy asked(wizard, &SkarvelWizard::determineAuthType);
        check(wizard, typed);
        // Counted straight after Next, without waiting: the check is requested from within the
        // button's own handling.
        QCOMPARE(asked.count(), 1);
        QCOMPARE(wizard->account()->url(), QUrl(checked));
        // The typed user info stays in the field for the login page, and nowhere else.
        QCOMPARE(urlField(wizard)->text().contains(QLatin1String("hunter2")), typed.contains(QLatin1String("hunter2")));
        // The rows end differently. An https address on this plain server fails and frees Next
        // again, while an http address leads to another page. Waiting for either lets the log
        // check below cover the whole run.
        QTRY_VERIFY(wizard->button(QWizard::NextButton)->isEnabled() || wizard->currentId() != ServerSetupPageId);
        QCOMPARE(log.count(QStringLiteral("hunter2")), 0);
    }

    void addressCleanedWhileTyping_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");

        // The cleaning differs by ending: index.php goes but the slash before it stays, while a
        // WebDAV path goes together with its leading slash. Another subfolder, as in the last row,
        // is left untouched.
        QTest::newRow("index.php") << "https://cloud.example/index.php" << "https://cloud.example/";
        QTest::newRow("WebDAV path") << "https://cloud.example/remote.php/dav/files/alice/" << "https://cloud.example";
        QTest::newRow("WebDAV path without last slash") << "https://cloud.example/remote.php/dav/files/alice" << "https://cloud.example";
        QTest::newRow("plain") << "https://cloud.example/sub" << "https://cloud.example/sub";
    }

    void addressCleanedWhileTyping()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);

        SkarvelWizard *wizard = runWizard();
        // The WebDAV rows have the user name alice in their path, so the account needs the same
        // user before the text is set.
        wizard->account()->setDavUser(QStringLiteral("alice"));
        urlField(wizard)->setText(typed);
        QCOMPARE(urlField(wizard)->text(), shown);
    }

    // Next is off while the field is empty and while a check runs, and on again after an error so
    // that the address can be corrected.
    void nextNeedsAnAddressAndNoRunningCheck()
    {
        SkarvelWizard *wizard = runWizard();
        QAbstractButton *next = wizard->button(QWizard::NextButton);
        QVERIFY(!next->isEnabled());

        // A scheme without a host is refused on the page itself; the server sees no request.
        check(wizard, QStringLiteral("https://"));
        QCOMPARE(errorLabel(wizard)->text(), QStringLiteral("Server address does not seem to be valid"));
        QVERIFY(!errorLabel(wizard)->isHidden());
        QVERIFY(next->isEnabled());
        QVERIFY(_server.requests().isEmpty());

        check(wizard, _server.url().toString());
        // The new check has begun by the time next() returns: the button is off again and the old
        // error is already gone.
        QVERIFY(!next->isEnabled());
        QVERIFY(errorLabel(wizard)->isHidden());
        QTRY_COMPARE(wizard->currentId(), int(Flow2AuthCredsPageId));
    }

    // Each row makes the server look like one that wants a certain login: a Basic challenge on
    // GET, a Bearer challenge on PROPFIND, no challenge at all, or the desktop login announced in
    // the capabilities.
    void loginPageByServer_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QByteArray>("getChallenge");
        QTest::addColumn<QByteArray>("propfindChallenge");
        QTest::addColumn<bool>("desktopLogin");
        QTest::addColumn<int>("page");

        QTest::newRow("basic") << "30.0.0.0" << QByteArray("Basic realm=\"x\"") << QByteArray() << false << int(HttpCredsPageId);
        QTest::newRow("oauth") << "11.0.0" << QByteArray() << QByteArray("Bearer realm=\"x\"") << false << int(OAuthCredsPageId);
        QTest::newRow("login flow v2") << "27.0.0" << QByteArray() << QByteArray() << false << int(Flow2AuthCredsPageId);
        QTest::newRow("desktop login") << "30.0.0.0" << QByteArray() << QByteArray() << true << int(WebViewPageId);
    }

    void loginPageByServer()
    {
        // The browser-login pages open the desktop browser on entry; without one they fall back.
        LoginBrowser browser(false);
        QFETCH(QString, version);
        QFETCH(QByteArray, getChallenge);
        QFETCH(QByteArray, propfindChallenge);
        QFETCH(bool, desktopLogin);
        QFETCH(int, page);

        // Changes the running server's status answer in place; init() restores it before the next
        // row.
        _server.status().insert(QStringLiteral("version"), version);
        if (desktopLogin)
            _server.capabilities().insert(QStringLiteral("globalscale"), QJsonObject{{QStringLiteral("desktoplogin"), 1}});
        // Started before the faults are added, because the PROPFIND challenge needs the WebDAV
        // path of the wizard's account. Nothing is checked until Next is pressed.
        SkarvelWizard *wizard = runWizard();
        if (!getChallenge.isEmpty()) {
            ServerFault challenge = fault("GET", QStringLiteral("/"), 401);
            challenge.headers.append(qMakePair(QByteArray("WWW-Authenticate"), getChallenge));
            _server.addFault(challenge);
        }
        if (!propfindChallenge.isEmpty()) {
            ServerFault challenge = fault("PROPFIND", wizard->account()->davPath(), 401);
            challenge.headers.append(qMakePair(QByteArray("WWW-Authenticate"), propfindChallenge));
            _server.addFault(challenge);
        }

        check(wizard, _server.url().toString());
        QTRY_COMPARE(wizard->currentId(), page);
        // The account learns its version from the status answer during discovery.
        QCOMPARE(wizard->account()->serverVersion(), version);
        QVERIFY(!_server.requests("GET", QStringLiteral("/status.php")).isEmpty());
        for (const HttpRequest &request : _server.requests())
            QVERIFY2(!request.hasHeader("Authorization"), qPrintable(request.path));
    }

    void permanentRedirects_data()
    {
        QTest::addColumn<QVector<int>>("statuses"); // of the hops /a → /b → /c
        QTest::addColumn<QString>("statusPath");
        QTest::addColumn<QString>("accountPath");

        // Permanent hops (301, 308) move the account to the new address. A temporary one (302)
        // ends that: in the second row the account stays at /a although the next hop is a 301.
        QTest::newRow("301 then 308") << QVector<int>{301, 308} << "/c/status.php" << "/c";
        QTest::newRow("302 then 301") << QVector<int>{302, 301} << "/c/status.php" << "/a";
        // Only status.php is redirected here, and the account takes the folder in which it was
        // found.
        QTest::newRow("status.php moved") << QVector<int>{} << "/c/status.php" << "/c";
        QTest::newRow("fallback folder") << QVector<int>{} << "/a/corvane/status.php" << "/a/corvane";
    }

    void permanentRedirects()
    {
        QFETCH(QVector<int>, statuses);
        QFETCH(QString, statusPath);
        QFETCH(QString, accountPath);

        _server.setStatusPath(statusPath);
        // An empty list stands for the last two rows, where /a/status.php points to /c/status.php.
        // In the fallback row nothing is served at that target, so the status is found under
        // /a/corvane and the account gets that folder, not /c.
        if (statuses.isEmpty()) {
            _server.addRedirect("GET", QStringLiteral("/a/status.php"), 301, withPath(_server, QStringLiteral("/c/status.php")).toUtf8());
        } else {
            _server.addRedirect("GET", QStringLiteral("/a"), statuses.at(0), withPath(_server, QStringLiteral("/b")).toUtf8());
            _server.addRedirect("GET", QStringLiteral("/b"), statuses.at(1), withPath(_server, QStringLiteral("/c")).toUtf8());
        }
        SkarvelWizard *wizard = runWizard();
        check(wizard, withPath(_server, QStringLiteral("/a")));
        // Waits for either outcome, so a failed discovery shows up at once in the comparison below
        // instead of as a time-out.
        QTRY_VERIFY(wizard->currentId() != ServerSetupPageId || !errorLabel(wizard)->isHidden());
        QCOMPARE(wizard->account()->url(), QUrl(withPath(_server, accountPath)));
    }

    void serverNotFoundShowsTheEscapedError()
    {
        // Moves the status answer to a path the wizard does not try, so the server replies but no
        // installation is found.
        _server.setStatusPath(QStringLiteral("/elsewhere/status.php"));
        SkarvelWizard *wizard = runWizard();
        // The address tests both kinds of escaping: the ampersand appears as &amp;amp; in the
        // label's HTML, while the angle brackets are percent-encoded as part of the URL.
        check(wizard, withPath(_server, QStringLiteral("/x?a=1&b=<2>")));
        QTRY_VERIFY(!errorLabel(wizard)->isHidden());
        const QString text = errorLabel(wizard)->text();
        QVERIFY2(text.startsWith(QStringLiteral("Failed to connect to Vantora at %1:<br/>")
                                     .arg(withPath(_server, QStringLiteral("/x?a=1&amp;b=%3C2%3E")))), qPrintable(text));
        QCOMPARE(wizard->currentId(), int(ServerSetupPageId));
        // After the error the user stays on the page and can try again, and no question was asked
        // along the way.
        QVERIFY(wizard->button(QWizard::NextButton)->isEnabled());
        QVERIFY(_prompt->asked().isEmpty());
        QVERIFY(saveScreenshot(wizard, QStringLiteral("wizard-server-error")));
    }

    void statusCheckTimesOut()
    {
        // Must come before the check starts. The limits are far below the 3 s allowed for the
        // error to appear.
        SkarvelSetupWizard::setTimeouts({200ms, 200ms, 100ms});
        ServerFault silent = fault("GET", QStringLiteral("/status.php"), 0);
        // The server takes the request and stays silent, so the end can only come from the
        // wizard's own limit. The status 0 given above is never sent.
        silent.delivery.mode = ReplyDelivery::Mode::NoReply;
        _server.addFault(silent);
        SkarvelWizard *wizard = runWizard();
        check(wizard, _server.url().toString());
        QTRY_VERIFY_WITH_TIMEOUT(!errorLabel(wizard)->isHidden(), 3000);
        SkarvelSetupWizard::setTimeouts({2s, 2s, 500ms});
        // The message names the status.php address that was being fetched, not the address as
        // typed.
        QCOMPARE(errorLabel(wizard)->text(),
                 QStringLiteral("Timeout while trying to connect to Vantora at %1.").arg(withPath(_server, QStringLiteral("/status.php"))));
    }

    // A refused https connection brings up the choice of connection method; a refused http one
    // does not, since there is no weaker method to fall back to.
    void connectionMethodOffered_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<QString>("finalScheme");

        // One closed port serves all rows. The retry over http is therefore refused too, and each
        // row ends with the same kind of error.
        const QString refused = QStringLiteral("://127.0.0.1:%1").arg(closedPort());
        QTest::newRow("refused, retry over http") << "https" + refused << int(SkarvelConnectionMethodDialog::RetryWithoutTls) << true << "http";
        QTest::newRow("refused, dialog closed") << "https" + refused << connectionMethodClosed << true << "https";
        QTest::newRow("refused http address") << "http" + refused << int(SkarvelConnectionMethodDialog::RetryWithoutTls) << false << "http";
    }

    void connectionMethodOffered()
    {
        QFETCH(QString, address);
        QFETCH(int, answer);
        QFETCH(bool, offered);
        QFETCH(QString, finalScheme);

        // Scripted before the wizard starts, so the answer is ready when the question comes up. In
        // the last row it stays unused.
        _prompt->answerDialog(QStringLiteral("connection-method"), answer);
        SkarvelWizard *wizard = runWizard();
        check(wizard, address);
        // Both conditions are needed: they hold together only when no check is running any more,
        // including the one started by the retry.
        QTRY_VERIFY(!errorLabel(wizard)->isHidden() && wizard->button(QWizard::NextButton)->isEnabled());
        QCOMPARE(_prompt->asked().count(QStringLiteral("connection-method")), offered ? 1 : 0);
        if (offered) {
            QCOMPARE(_prompt->lastDialogButtons().size(), 3);
            QVERIFY(_prompt->lastDialogButtons().contains(QStringLiteral("Retry unencrypted over HTTP (insecure)")));
        }
        // Account and field must agree on the scheme: after the retry both say http, and after
        // closing the dialog both still say https.
        QCOMPARE(wizard->account()->url().scheme(), finalScheme);
        QCOMPARE(urlField(wizard)->text().startsWith(finalScheme + QLatin1String("://")), true);
        QVERIFY(errorLabel(wizard)->text().startsWith(QLatin1String("Failed to connect to Vantora at")));
    }

    void connectionMethodAfterTlsFailures()
    {
        TestServer tlsServer;
        QVERIFY(startTlsServer(tlsServer, false));
        const TestCertificates &certificates = _certificates;

        // The self-signed certificate is declined: no way back to plain http.
        _prompt->answerDialog(QStringLiteral("connection-method"), SkarvelConnectionMethodDialog::RetryWithoutTls);
        // The account of this wizard does not know the test CA, so the handshake fails on the
        // certificate although the server is reachable.
        SkarvelWizard *wizard = runWizard();
        check(wizard, tlsServer.url().toString());
        QTRY_VERIFY(!errorLabel(wizard)->isHidden());
        QCOMPARE(_prompt->asked().count(QStringLiteral("connection-method")), 1);
        // The difference from a refused connection: a server that does speak TLS, but with a
        // declined certificate, must not lead to an offer of plain http.
        QVERIFY(!_prompt->lastDialogButtons().contains(QStringLiteral("Retry unencrypted over HTTP (insecure)")));
        QVERIFY(_prompt->lastDialogButtons().contains(QStringLiteral("Configure client-side TLS certificate")));
        // The scripted answer was the retry without TLS, and still the account keeps https.
        QCOMPARE(wizard->account()->url().scheme(), QStringLiteral("https"));
        // The handshake never completed, so no HTTP request got through to the server.
        QVERIFY(tlsServer.requests().isEmpty());

        // A server that insists on TLS is not offered the question.
        wizard->account()->addApprovedCerts({certificates.ca, certificates.serverCertificate});
        ServerFault broken = fault("GET", QStringLiteral("/status.php"), 500);
        // This header is how a server demands HTTPS for its future connections. Together with the
        // 500 it gives a failed check that must not lead to the question.
        broken.headers.append(qMakePair(QByteArray("Strict-Transport-Security"), QByteArray("max-age=31536000")));
        tlsServer.addFault(broken);
        // The added slash makes the text differ from the first try, so the field really registers
        // a change.
        check(wizard, tlsServer.url().toString() + QLatin1Char('/'));
        QTRY_VERIFY(!tlsServer.requests("GET", QStringLiteral("/status.php")).isEmpty());
        QTRY_VERIFY(wizard->button(QWizard::NextButton)->isEnabled());
        // Still the one question from the first half of the test.
        QCOMPARE(_prompt->asked().count(QStringLiteral("connection-method")), 1);
    }

    // A declined certificate is remembered within one check, so the user is asked once, but not
    // beyond it: pressing Next again must ask again.
    void declinedCertificateIsAskedAgainNextTime()
    {
        TestServer tlsServer;
        QVERIFY(startTlsServer(tlsServer, false));

        SkarvelWizard *wizard = runWizard();
        int asked = 0;
        wizard->account()->setSslErrorHandler(new DecliningHandler(&asked));

        check(wizard, tlsServer.url().toString());
        QTRY_VERIFY(!errorLabel(wizard)->isHidden() && wizard->button(QWizard::NextButton)->isEnabled());
        // One question for the whole check, even though the check may contact the server more than
        // once.
        QCOMPARE(asked, 1);
        check(wizard, tlsServer.url().toString() + QLatin1Char('/'));
        QTRY_COMPARE(asked, 2);
    }

    // The plain server's root sends the redirect probe on to the TLS server, where the
    // certificate is declined; the status check after it is never answered and times out.
    void declinedCertificateIsAskedAgainAfterATimeout()
    {
        TestServer tlsServer;
        QVERIFY(startTlsServer(tlsServer, false));
        // Once the two limited faults below are used up, the address still has no status.php, so
        // the second check goes down the same way to the redirect probe.
        _server.setStatusPath(QStringLiteral("/elsewhere/status.php"));
        ServerFault redirect = fault("GET", QStringLiteral("/"), 302);
        redirect.header("Location", tlsServer.url().toString().toUtf8() + "/");
        _server.addFault(redirect);
        ServerFault silent = fault("GET", QStringLiteral("/status.php"), 0);
        silent.delivery.mode = ReplyDelivery::Mode::NoReply;
        // The faults are used in the order they are added, one hit each: the first status request
        // gets a 404, which leads to the redirect probe, and the second gets no reply and runs
        // into the limit.
        _server.addFault(fault("GET", QStringLiteral("/status.php"), 404).hits(1));
        _server.addFault(silent.hits(1));
        // Two short limits for the requests, so the silent reply ends the check quickly.
        SkarvelSetupWizard::setTimeouts({300ms, 300ms, 2s});

        SkarvelWizard *wizard = runWizard();
        int asked = 0;
        wizard->account()->setSslErrorHandler(new DecliningHandler(&asked));
        check(wizard, _server.url().toString());
        QTRY_VERIFY(errorLabel(wizard)->text().startsWith(QStringLiteral("Timeout")));
        QCOMPARE(asked, 1);
        // The error text can appear before the page is ready again; the next check has to wait for
        // the button.
        QTRY_VERIFY(wizard->button(QWizard::NextButton)->isEnabled());
        // A check that ended in a time-out must drop the remembered refusal just as one that ended
        // in an ordinary error does.
        check(wizard, _server.url().toString());
        QTRY_COMPARE(asked, 2);
    }

    // Runs the whole path: the server refuses a client without a certificate, the user picks the
    // certificate option, first gives a wrong password, then the right one, and the check
    // continues by itself.
    void clientCertificateFromBundle()
    {
        const TestCertificates &certificates = _certificates;
        QString error;
        QTemporaryDir dir;
        QVERIFY(certificates.writeClientFiles(dir.path(), &error));
        const QString bundle = dir.filePath(QStringLiteral("client.p12"));
        // The openssl tool packs certificate and key into one password-protected file. execute()
        // waits for it to finish, and any result but 0, also when the tool cannot be started,
        // fails the test.
        QCOMPARE(QProcess::execute(QStringLiteral("openssl"),
                                   {QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-in"), dir.filePath(QStringLiteral("client.pem")),
                                    QStringLiteral("-inkey"), dir.filePath(QStringLiteral("client.key")), QStringLiteral("-passout"),
                                    QStringLiteral("pass:bundlepw"), QStringLiteral("-out"), bundle}),
                 0);

        TestServer tlsServer;
        QVERIFY(startTlsServer(tlsServer, true));
        // Handshakes that ask for a certificate are slow in a sanitized run under load; no step
        // here waits for a time-out.
        SkarvelSetupWizard::setTimeouts({20s, 20s, 500ms});

        _prompt->answerDialog(QStringLiteral("connection-method"), SkarvelConnectionMethodDialog::UseClientCertificate);
        SkarvelWizard *wizard = runWizard();
        // The server's own certificate is approved beforehand, so the missing client certificate
        // is the one thing left that can fail.
        wizard->account()->addApprovedCerts({certificates.ca, certificates.serverCertificate});
        check(wizard, tlsServer.url().toString());
        // A TLS handshake that asks for a certificate; slow in a sanitized run under load.
        QTRY_COMPARE_WITH_TIMEOUT(_prompt->asked().count(QStringLiteral("connection-method")), 1, 20000);
        QVERIFY(_prompt->lastDialogButtons().contains(QStringLiteral("Configure client-side TLS certificate")));

        // The dialog is looked up among the wizard's children; it appears after the answer has
        // been handled, hence the wait for it to be visible.
        auto *certDialog = wizard->findChild<AddCertificateDialog *>();
        QVERIFY(certDialog);
        QTRY_VERIFY(certDialog->isVisible());
        auto *path = certDialog->findChild<QLineEdit *>(QStringLiteral("lineEditCertificatePath"));
        auto *password = certDialog->findChild<QLineEdit *>(QStringLiteral("lineEditPWDCertificate"));
        path->setText(bundle);
        password->setText(QStringLiteral("wrong"));
        // accept() tries to open the bundle first. With the wrong password the dialog stays open,
        // shows the error and leaves the wizard without a certificate.
        certDialog->accept();
        QVERIFY(certDialog->isVisible());
        auto *certError = certDialog->findChild<QLabel *>(QStringLiteral("labelErrorCertif"));
        QCOMPARE(certError->text(), QStringLiteral("Could not load certificate. Maybe wrong password?"));
        QVERIFY(wizard->_clientSslCertificate.isNull());

        password->setText(QStringLiteral("bundlepw"));
        certDialog->accept();
        QVERIFY(!wizard->_clientSslCertificate.isNull());
        // Next is not pressed again: accepting the certificate is enough to repeat the check, now
        // with the certificate, and to reach the login page.
        QTRY_COMPARE(wizard->currentId(), int(Flow2AuthCredsPageId));
        QCOMPARE(wizard->_clientCertPassword, QByteArray("bundlepw"));
    }

    void serverPageOnDarkWindow()
    {
        // Declared before the wizard, so the wizard is built on the dark palette rather than
        // restyled to it.
        DarkPalette dark;
        SkarvelWizard *wizard = runWizard();
        QVERIFY(saveScreenshot(wizard, QStringLiteral("wizard-server-dark")));
    }

    // Walks through the pages without a server, using setAuthType() and successfulStep(), and
    // checks which buttons each page shows. The leaving button is a different one on the first
    // page (CustomButton3) than on later ones (CustomButton2).
    void buttonsPerPage()
    {
        SkarvelWizard *wizard = runWizard();
        // Uses isVisible(), so a button counts only when it is really on screen.
        const auto shown = [wizard](QWizard::WizardButton which) { return wizard->button(which)->isVisible(); };
        QVERIFY(shown(QWizard::CustomButton3));
        QCOMPARE(wizard->button(QWizard::CustomButton3)->text(), QStringLiteral("Exit"));
        QVERIFY(shown(QWizard::NextButton));
        QVERIFY(!shown(QWizard::BackButton));
        QVERIFY(saveScreenshot(wizard, QStringLiteral("wizard-server")));
        QCOMPARE(wizard->findChild<QLabel *>(QStringLiteral("serverAddressLabel"))->text(), QStringLiteral("Server address"));
        QVERIFY(urlField(wizard)->isVisible());

        wizard->setAuthType(DetermineAuthTypeJob::Basic);
        QCOMPARE(wizard->currentId(), int(HttpCredsPageId));
        QVERIFY(shown(QWizard::BackButton) && shown(QWizard::NextButton));
        QVERIFY(!shown(QWizard::CustomButton3));
        QVERIFY(shown(QWizard::CustomButton2));
        QCOMPARE(wizard->button(QWizard::CustomButton2)->text(), QStringLiteral("Cancel"));
        QVERIFY(qobject_cast<QPushButton *>(wizard->button(QWizard::NextButton))->isDefault());
        QVERIFY(saveScreenshot(wizard, QStringLiteral("wizard-login")));

        // Returns to the server page first, so the second login page is entered from the same
        // place as the first.
        wizard->back();
        wizard->setAuthType(DetermineAuthTypeJob::LoginFlowV2);
        QCOMPARE(wizard->currentId(), int(Flow2AuthCredsPageId));
        QVERIFY(shown(QWizard::BackButton) && shown(QWizard::CustomButton2));
        QVERIFY(!shown(QWizard::NextButton));
        // The hidden button keeps its space, so the other buttons do not shift when the page hides
        // Next.
        QVERIFY(wizard->button(QWizard::NextButton)->sizePolicy().retainSizeWhenHidden());
        QVERIFY(saveScreenshot(wizard, QStringLiteral("wizard-browser-login")));

        // After a browser login there is no way back from the last page.
        wizard->successfulStep();
        QCOMPARE(wizard->currentId(), int(AdvancedSetupPageId));
        QVERIFY(shown(QWizard::CustomButton1) && shown(QWizard::CustomButton2) && shown(QWizard::FinishButton));
        QCOMPARE(wizard->button(QWizard::CustomButton1)->text(), QStringLiteral("Skip folders configuration"));
        // Disabled is what counts here: the button may still take up its place in the row.
        QVERIFY(!wizard->button(QWizard::BackButton)->isEnabled());
        QVERIFY(saveScreenshot(wizard, QStringLiteral("wizard-folder")));
    }

    void backFromALoginPagePutsPlaceholderCredentials()
    {
        // The shared step of the login pages (the basic page clears only its fields).
        SkarvelWizard *wizard = runWizard();
        wizard->setAuthType(DetermineAuthTypeJob::Basic);
        auto *page = qobject_cast<AbstractCredentialsWizardPage *>(wizard->currentPage());
        QVERIFY(page);
        // Real credentials go in first; otherwise the placeholder found afterwards could have been
        // there from the start.
        wizard->account()->setCredentials(CredentialsFactory::create(QStringLiteral("http")));
        // The qualified name calls the base class's version directly and passes over the override
        // of the basic login page.
        page->AbstractCredentialsWizardPage::cleanupPage();
        AbstractCredentials *placeholder = wizard->account()->credentials();
        QVERIFY(qobject_cast<DummyCredentials *>(placeholder));

        // A second call must leave the existing placeholder in place. The pointers are compared,
        // so an equal but new object would fail.
        page->AbstractCredentialsWizardPage::cleanupPage();
        QCOMPARE(wizard->account()->credentials(), placeholder);
    }

    // The first successfulStep() leads from the login page to the folder page and reports nothing;
    // the second, on the last page, reports success.
    void basicSetupFinishedOnceAfterTheLastStep()
    {
        SkarvelWizard *wizard = runWizard();
        QSignalSpy finished(wizard, &SkarvelWizard::basicSetupFinished);
        wizard->setAuthType(DetermineAuthTypeJob::Basic);
        // The basic page leaves only with both fields filled.
        wizard->currentPage()->findChild<QLineEdit *>(QStringLiteral("leUsername"))->setText(QStringLiteral("alice"));
        wizard->currentPage()->findChild<QLineEdit *>(QStringLiteral("lePassword"))->setText(QStringLiteral("secret"));
        wizard->successfulStep();
        QCOMPARE(wizard->currentId(), int(AdvancedSetupPageId));
        QVERIFY(finished.isEmpty());
        wizard->successfulStep();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), 1);
        // Closing the window after success must not add a second, contradicting report.
        wizard->reject();
        QCOMPARE(finished.count(), 1);
    }

    void exitQuitsTheNormalWay()
    {
        SkarvelWizard *wizard = runWizard();
        // The click is queued so that it happens inside exec(): a quit requested before the event
        // loop runs would have no effect.
        QTimer::singleShot(0, wizard, [wizard] { wizard->button(QWizard::CustomButton3)->click(); });
        QTimer guard;
        guard.setSingleShot(true);
        // If the button fails to end the loop, this does so after 5 s with code 7, so the test
        // fails instead of hanging. A normal quit returns 0.
        connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
        guard.start(5000);
        QCOMPARE(QCoreApplication::exec(), 0);
    }

    // With an account in use, the server page's button only closes the wizard: the program
    // goes on syncing.
    void cancelWithAnAccountClosesOnlyTheWizard()
    {
        AccountState *existing = AccountManager::instance()->addAccount(AccountManager::createAccount());
        // Counted with the existing account included, to show at the end that the cancelled set-up
        // added none.
        const int accounts = AccountManager::instance()->accounts().size();
        SkarvelWizard *wizard = runWizard();
        QVERIFY(wizard);
        QAbstractButton *cancel = wizard->button(QWizard::CustomButton3);
        QVERIFY(cancel->isVisible());
        // The same button as "Exit" in a program without accounts; only its text and effect
        // differ.
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        QVERIFY(saveScreenshot(wizard, QStringLiteral("wizard-server-with-account")));

        QSignalSpy finished(wizard, &SkarvelWizard::basicSetupFinished);
        // As in the program, whose tray keeps it running without a window.
        qApp->setQuitOnLastWindowClosed(false);
        QTimer::singleShot(0, cancel, &QAbstractButton::click);
        // Here code 7 is the good outcome, unlike in the exit test: it means the loop was still
        // running half a second after the click. A button that quit the program would have made
        // exec() return 0.
        QTimer::singleShot(500, qApp, [] { QCoreApplication::exit(7); });
        QCOMPARE(QCoreApplication::exec(), 7);
        QVERIFY(!finished.isEmpty());
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
        QTRY_VERIFY(!SkarvelSetupWizard::runningInstance());
        // The slot given to runWizard() hears of the cancellation exactly once.
        QCOMPARE(_results, QList<int>{QDialog::Rejected});
        QCOMPARE(AccountManager::instance()->accounts().size(), accounts);
        // The account and the quit setting belong to the whole process and would change the text
        // and effect of the button in later tests.
        AccountManager::instance()->forgetAccount(existing);
        qApp->setQuitOnLastWindowClosed(true);
    }

    void paletteChangeRestyles()
    {
        SkarvelWizard *wizard = runWizard();
        QSignalSpy styled(wizard, &SkarvelWizard::styleChanged);
        auto *spinner = wizard->page(ServerSetupPageId)->findChild<QProgressIndicator *>();
        QVERIFY(spinner);
        QPalette dark = wizard->palette();
        // Only the window colour is changed. The white spinner and the black Base checked below
        // must therefore be worked out by the wizard from that one colour.
        dark.setColor(QPalette::Window, Qt::black);
        wizard->setPalette(dark);
        // At least one, because restyling sets palette colours itself and may set off further
        // changes.
        QVERIFY(styled.count() >= 1);
        QCOMPARE(spinner->color(), QColor(Qt::white));
        QCOMPARE(wizard->palette().color(QPalette::Base), QColor(Qt::black));
    }

    // Declining by the button and closing the question without a choice must both end as "no".
    void virtualFilesQuestion_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("stay safe") << QStringLiteral("Stay safe");
        QTest::newRow("closed") << QString();
    }

    void virtualFilesQuestion()
    {
        QFETCH(QString, button);
        if (!button.isEmpty())
            _prompt->answer(QStringLiteral("experimental-vfs"), button);
        QWidget receiver;
        QList<bool> answers;
        SkarvelWizard::askExperimentalVirtualFilesFeature(&receiver, [&answers](bool enable) { answers.append(enable); });
        // The callback is called even where no virtual files are available. No question is asked
        // then, and the answer is still false.
        QTRY_COMPARE(answers.size(), 1);
        QCOMPARE(answers.at(0), false);
        // Leaves time for a wrong second call of the callback to arrive before the count is
        // checked again.
        QTest::qWait(20);
        QCOMPARE(answers.size(), 1);
        QCOMPARE(_prompt->asked().count(QStringLiteral("experimental-vfs")), bestAvailableVfsMode() == Vfs::Off ? 0 : 1);
    }

    // The question says how a placeholder's content comes down on this platform.
    void virtualFilesQuestionSaysHowPlaceholdersOpen()
    {
        if (bestAvailableVfsMode() == Vfs::Off)
            QSKIP("no virtual files plug-in");
        // Declared outside the block, because the texts are still needed after the prompt that
        // recorded them is gone.
        QStringList texts;
        {
            ScreenshotPrompt shots;
            shots.answer(QStringLiteral("Stay safe"));
            QWidget receiver;
            QList<bool> answers;
            SkarvelWizard::askExperimentalVirtualFilesFeature(&receiver, [&answers](bool enable) { answers.append(enable); });
            QTRY_COMPARE(answers, QList<bool>{false});
            QVERIFY(shots.lastSaved());
            texts = shots.lastTexts();
        }
        // The block's own prompt had taken the place of the test's prompt and no longer exists;
        // the instance must point to a living one again.
        UserPrompt::setInstance(_prompt.get());
        // value() gives an empty string when nothing was recorded, so a missing text fails the
        // comparison instead of stopping the program.
        QCOMPARE(texts.value(1), QStringLiteral("Enable experimental feature?"));
        // The command it names is run as it says by testaccountsetup; here only the menu's own label.
        const QString text = texts.value(0);
        QVERIFY2(text.contains(QStringLiteral("\"Availability\", \"%1\"").arg(Utility::vfsPinActionText())), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("running these files")), qPrintable(text));
    }

    void connectionMethodDialog()
    {
        SkarvelConnectionMethodDialog dialog;
        // The ampersand in the query shows whether the address is escaped before it goes into the
        // label's HTML.
        dialog.setUrl(QUrl(QStringLiteral("https://cloud.example/?a=1&b=2")));
        const QString label = dialog.findChild<QLabel *>(QStringLiteral("label"))->text();
        QVERIFY2(label.contains(QLatin1String("<em>https://cloud.example/?a=1&amp;b=2</em>")), qPrintable(label));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Connection failed"));
        QCOMPARE(dialog.objectName(), QStringLiteral("SKV__SkarvelConnectionMethodDialog"));

        // Pairs each button with the result the dialog must finish with; the wizard decides its
        // next step by that number.
        const QVector<QPair<QString, int>> choices{{QStringLiteral("btnBack"), SkarvelConnectionMethodDialog::ChangeUrl},
                                                   {QStringLiteral("btnNoTLS"), SkarvelConnectionMethodDialog::RetryWithoutTls},
                                                   {QStringLiteral("btnClientSideTLS"), SkarvelConnectionMethodDialog::UseClientCertificate}};
        QVERIFY(saveScreenshot(&dialog, QStringLiteral("connection-method")));
        for (const auto &choice : choices) {
            auto *button = dialog.findChild<QPushButton *>(choice.first);
            QVERIFY(button && !button->isHidden());
            // A new spy for each button, so each click must give exactly one finished() of its
            // own.
            QSignalSpy finished(&dialog, &QDialog::finished);
            button->click();
            QCOMPARE(finished.count(), 1);
            QCOMPARE(finished.at(0).at(0).toInt(), choice.second);
        }
        // The clicks above work on a hidden dialog, but the key press needs it shown again.
        dialog.show();
        QSignalSpy finished(&dialog, &QDialog::finished);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        // Escape has its own result, so the wizard can tell a closed dialog from the "change
        // address" button.
        QCOMPARE(finished.at(0).at(0).toInt(), connectionMethodClosed);
    }
};

QTEST_MAIN(TestSetupWizard)
#include "testsetupwizard.moc"
