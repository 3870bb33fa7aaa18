// SPDX-License-Identifier: GPL-2.0-or-later
// The set-up driver's second half against the test server: the login check with its
// redirects, the local and remote folder, and the ways a set-up ends.
#include "account.h"
#include "accountfixture.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "application.h"
#include "configfile.h"
#include "creds/abstractcredentials.h"
#include "filepermissions.h"
#include "folder.h"
#include "folderman.h"
#include "loginbrowser.h"
#include "loginflowv2.h"
#include "memorykeychain.h"
#include "netfixture.h"
#include "oauthtokenendpoint.h"
#include "protocolconstants.h"
#include "scriptedprompt.h"
#include "skarvelsetupwizard.h"
#include "skarvelwizard.h"
#include "testserver.h"
#include "theme.h"
#include "wizardpageid.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace SKV;
using namespace SKV::Test;

// Receives the driver's report that the set-up has ended, through the slot whose name is handed to
// runWizard(). The tests wait on the results list, so an end that is never reported shows up as a
// timeout.
class WizardReceiver : public QObject
{
    Q_OBJECT
public:
    // Empty until an end is reported; folderStep() relies on that to show that a failed folder
    // leaves the wizard open. A value of 1 is QDialog::Accepted, 0 is QDialog::Rejected.
    QList<int> results;
    // The wizard may be gone soon after it reports the end: its log is kept here.
    QPointer<SkarvelWizard> wizard;
    // Filled when the end is reported, and read by logHas() once the wizard itself is gone.
    QStringList log;
public Q_SLOTS:
    void wizardDone(int result)
    {
        // Result and log are taken in the same slot call, so a test that has waited for the result
        // finds the log already copied.
        results << result;
        if (wizard)
            log = wizard->configurationLog();
    }
};

namespace {

// startServer() creates this user on the main server, the redirect test creates it on the second
// one, and makeAccount() gets the same pair for an account that is set up beforehand.
const QString alice = QStringLiteral("alice");
const QString password = QStringLiteral("secret");

// Builds a 207 answer to a PROPFIND with a single response entry for href. The href goes into the
// XML as it stands, so it must not hold characters that XML reserves, such as an ampersand.
HttpResponse multistatus(const QString &href)
{
    const QByteArray body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>" + href.toUtf8()
        + "</d:href><d:propstat><d:prop><d:getlastmodified>Mon, 14 Dec 2026 08:00:00 GMT</d:getlastmodified></d:prop>"
          "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
    return HttpResponse::make(207, body, "application/xml; charset=utf-8");
}

} // namespace

// Each test drives the real wizard against a local server. A helper brings it to the login page,
// the folder page or through a browser login; the test then emits the wizard's signals or clicks
// its buttons, waits for the end in _receiver or for an error on the page, and compares the stored
// accounts and folders with the requests the server saw. The helpers set the URL and the login
// type directly, so the address page's own check is not part of these tests.
class TestSetupWizardAccount : public QObject
{
    Q_OBJECT

    TestCertificates _certs;
    // Not reset in cleanup(): it outlives the wizard and the accounts there, and the next init()
    // replaces it.
    std::unique_ptr<MemoryKeychain> _keychain;
    std::unique_ptr<FolderMan> _folderMan;
    std::unique_ptr<TestServer> _server;
    std::unique_ptr<OAuthTokenEndpoint> _tokens; // serves the server's routes until it is gone
    // Holds the answers a test gives in advance, by prompt id and button text, and keeps the ids
    // that were asked.
    std::unique_ptr<ScriptedPrompt> _prompt;
    WizardReceiver _receiver;
    // The driver's wizard, not owned here. The pointer turns null when the wizard is deleted,
    // which cleanup() waits for and logHas() uses to choose its source.
    QPointer<SkarvelWizard> _wizard;

    // Replaces the current server by a fresh one with one user and one small file. init() calls it
    // without TLS; authenticatedRedirect() calls it once more with its row's choice. It has to run
    // before a wizard is started, because the helpers copy the server's URL into the account.
    void startServer(bool tls)
    {
        _server = std::make_unique<TestServer>();
        if (tls)
            _server->setTls(_certs);
        _server->addUser(alice, password);
        FileTree::Error error;
        _server->tree(alice)->makePath(QStringLiteral("A"));
        _server->tree(alice)->writeFile(QStringLiteral("A/a.txt"), "a", 1700000000, &error);
        QVERIFY(_server->start());
    }

    // Runs the wizard up to the basic login page for the server; the folder page will
    // propose localFolder when given.
    void toLoginPage(const QString &localFolder = QString())
    {
        // The slot is given by name, so wizardDone(int) has to stay a slot with exactly this
        // signature or the end is not reported. The driver is then fetched as the running
        // instance.
        SkarvelSetupWizard::runWizard(&_receiver, SLOT(wizardDone(int)));
        SkarvelSetupWizard *driver = SkarvelSetupWizard::runningInstance();
        QVERIFY(driver);
        _wizard = driver->wizard();
        _receiver.wizard = _wizard;
        // Set ahead of the login, so that the value is in place when the folder page opens.
        if (!localFolder.isEmpty())
            _wizard->setProperty("localFolder", localFolder);
        _wizard->account()->setUrl(_server->url());
        // Needed as soon as the account talks https, which happens when the server itself uses TLS
        // or when a redirect moves the account from http to https. With plain http it has no
        // effect.
        _wizard->account()->setApprovedCerts({_certs.ca});
        _wizard->setSKUrl(_server->url().toString());
        // Setting the login type opens the matching page, so the URL and the certificates come
        // first. The page is compared without waiting because the change is immediate.
        _wizard->setAuthType(DetermineAuthTypeJob::Basic);
        QCOMPARE(_wizard->currentId(), int(HttpCredsPageId));
    }

    // Types into the current page, which has to be the basic login page, as the fields are looked
    // up there by name. The login check runs on after this returns, so callers wait for its
    // outcome.
    void login(const QString &user, const QString &pass)
    {
        _wizard->currentPage()->findChild<QLineEdit *>(QStringLiteral("leUsername"))->setText(user);
        _wizard->currentPage()->findChild<QLineEdit *>(QStringLiteral("lePassword"))->setText(pass);
        _wizard->next();
    }

    // Leaves the wizard on the folder page with alice logged in. Without the last wait, the page's
    // late rewrite of its error line could replace an error that a test has just provoked.
    void toFolderPage(const QString &localFolder = QString())
    {
        toLoginPage(localFolder);
        login(alice, password);
        QTRY_COMPARE(_wizard->currentId(), int(AdvancedSetupPageId));
        // The page asks for the remote size and then rewrites its error line: let it settle.
        QTRY_VERIFY(!_wizard->currentPage()->findChild<QLabel *>(QStringLiteral("lSyncEverythingSizeLabel"))->text().isEmpty());
    }

    // Logs alice in through the browser on the login flow page (or the OAuth2 page), up to the
    // folder page; the browser has to be there.
    void browserLogin(const LoginBrowser &browser, bool oauth = false)
    {
        // Names the user whom the server logs in when the browser opens the login page, so it is
        // set before the wizard starts the flow.
        _server->setLoginFlowUser(alice);
        SkarvelSetupWizard::runWizard(&_receiver, SLOT(wizardDone(int)));
        _wizard = SkarvelSetupWizard::runningInstance()->wizard();
        _receiver.wizard = _wizard;
        _wizard->account()->setUrl(_server->url());
        _wizard->setSKUrl(_server->url().toString());
        _wizard->setAuthType(oauth ? DetermineAuthTypeJob::OAuth : DetermineAuthTypeJob::LoginFlowV2);
        // The page the chosen login type should open. The wait at the end compares against it too.
        const int page = oauth ? OAuthCredsPageId : Flow2AuthCredsPageId;
        QCOMPARE(_wizard->currentId(), page);
        if (!oauth) {
            // The browser must have its page answered before the wizard polls, since the poll asks
            // for the outcome of that visit. The OAuth2 login has no such step here.
            QTRY_COMPARE(browser.lastStatus, 200);
            Q_EMIT _wizard->onActivate(); // polls now
        }
        // Waits for the page to be left in either direction: a new account goes on to the folder
        // page, while one that is already set up is sent back to the address page.
        QTRY_VERIFY(_wizard->currentId() != page);
    }

    // Gives the current page's error, or an empty string when the page has no such label or the
    // label is hidden. A text left in a hidden label therefore does not count as an error.
    QString errorText() const
    {
        auto *label = _wizard->currentPage()->findChild<QLabel *>(QStringLiteral("errorLabel"));
        return label && !label->isHidden() ? label->text() : QString();
    }

    // Looks for the text as a part of some log line. While the wizard exists its live log is read,
    // as after a failed folder step; afterwards the copy that wizardDone() took is used.
    bool logHas(const QString &text) const
    {
        const QStringList log = _wizard ? _wizard->configurationLog() : _receiver.log;
        return std::any_of(log.cbegin(), log.cend(), [&text](const QString &line) { return line.contains(text); });
    }

    // Joined directly to "/base2" in front and to "Sub" behind, so it has to begin and end with a
    // slash.
    static QString davRoot() { return AccountPaths::davRoot; }

private Q_SLOTS:
    // One set of certificates serves the whole run, because the CA approved in toLoginPage() must
    // be the one that the servers' certificates belong to.
    void initTestCase()
    {
        QString error;
        _certs = TestCertificates::generate(&error);
        QVERIFY2(_certs.isValid(), qPrintable(error));
    }

    // Runs before every data row, not just once for each test function. The receiver is a plain
    // member that lives through the whole run, so its lists are emptied here, or a result from the
    // previous row would satisfy the next wait.
    void init()
    {
        _keychain = std::make_unique<MemoryKeychain>();
        _folderMan = std::make_unique<FolderMan>();
        _prompt = std::make_unique<ScriptedPrompt>();
        _receiver.results.clear();
        _receiver.log.clear();
        startServer(false);
    }

    // Runs after a failed test as well, so the wizard may still be open. It goes first, while the
    // folders, accounts and server it uses still exist.
    void cleanup()
    {
        if (_wizard)
            _wizard->reject();
        // The driver and the wizard are deleted from the event loop, not inside reject(), so both
        // are waited for before anything below them is taken down.
        QTRY_VERIFY(!SkarvelSetupWizard::runningInstance());
        QTRY_VERIFY(!_wizard);
        _folderMan.reset();
        // The account manager is a singleton that outlives the test. Shutting it down gives the
        // next row an empty account list, on which the account counts in these tests depend.
        AccountManager::instance()->shutdown();
        _prompt.reset();
        _server.reset();
        _tokens.reset();
    }

    // What the login check makes of the server's answers.
    void credentialsCheck_data()
    {
        QTest::addColumn<QString>("pass");
        QTest::addColumn<int>("userInfoStatus"); // OCS status of the user-id fetch
        QTest::addColumn<int>("propfindStatus"); // 0: the normal answer
        QTest::addColumn<QByteArray>("propfindBody");
        QTest::addColumn<QString>("error"); // empty: the login holds and page 6 shows

        QTest::newRow("login") << password << 100 << 0 << QByteArray() << QString();
        // The login does not depend on this fetch: with OCS status 997 the account's WebDAV user
        // falls back to the typed name.
        QTest::newRow("user id fetch fails") << password << 997 << 0 << QByteArray() << QString();
        // A 404 for the WebDAV root still counts as a successful login, unlike the 500 further
        // down.
        QTest::newRow("WebDAV root missing") << password << 100 << 404 << QByteArray() << QString();
        QTest::newRow("wrong password") << QStringLiteral("wrong") << 100 << 0 << QByteArray()
                                        << QStringLiteral("Access forbidden by server. To verify that you have proper access, <a href=\"%1\">click here</a>");
        // The XML parser turns the body's "&lt;b&gt;" into a real "<b>". The page has to escape it
        // again, so that the label shows the tag as text instead of applying it.
        QTest::newRow("server message is escaped")
            << password << 100 << 500
            << QByteArray("<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                          "<s:exception>Sabre\\DAV\\Exception</s:exception><s:message>&lt;b&gt;broken&lt;/b&gt;</s:message></d:error>")
            << QStringLiteral("&lt;b&gt;broken&lt;/b&gt;");
    }

    // The faults are installed before the wizard starts, since the requests they affect go out
    // during the login. A row with an error must also leave the wizard on the login page, where
    // the user can try again.
    void credentialsCheck()
    {
        QFETCH(QString, pass);
        QFETCH(int, userInfoStatus);
        QFETCH(int, propfindStatus);
        QFETCH(QByteArray, propfindBody);
        QFETCH(QString, error);

        if (userInfoStatus != 100)
            _server->setOcsStatusCode(AccountPaths::user, userInfoStatus);
        if (propfindStatus) {
            ServerFault fault = statusFault("PROPFIND", davRoot(), propfindStatus);
            fault.body = propfindBody;
            // The type is added together with a body only, so that the error document is announced
            // as XML; the 404 row sends neither.
            if (!propfindBody.isEmpty())
                fault.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/xml; charset=utf-8")));
            _server->addFault(fault);
        }
        toLoginPage();
        login(alice, pass);

        if (error.isEmpty()) {
            QTRY_COMPARE(_wizard->currentId(), int(AdvancedSetupPageId));
            QCOMPARE(_wizard->account()->davUser(), alice); // from the server, or the login name
            return;
        }
        // Only the "wrong password" text has a place for the URL, and QString::arg() warns when
        // there is none. The URL is compared in its HTML-escaped form, as it stands inside a link.
        const QString expected = error.contains(QLatin1String("%1")) ? error.arg(_server->url().toString().toHtmlEscaped()) : error;
        QTRY_VERIFY2(errorText().contains(expected), qPrintable(errorText()));
        QCOMPARE(_wizard->currentId(), int(HttpCredsPageId));
    }

    // An authenticated PROPFIND that is redirected moves the account only within its origin
    // (or to https of the same host); credentials never go anywhere else.
    void authenticatedRedirect_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("target"); // "%1" the other server's port
        QTest::addColumn<bool>("otherTls");
        QTest::addColumn<bool>("moved");

        // An empty target stands for the account's own server under the path /base2.
        QTest::newRow("same origin, other base") << false << QString() << false << true;
        QTest::newRow("http to https of the same host") << false << QStringLiteral("https://127.0.0.1:%1") << true << true;
        // Both names lead to the same machine, but the comparison is by host name, so localhost is
        // a different host from 127.0.0.1.
        QTest::newRow("another host") << false << QStringLiteral("http://localhost:%1") << false << false;
        // The host is the same here; the step from https down to http alone is enough to refuse
        // the redirect.
        QTest::newRow("https to http") << true << QStringLiteral("http://127.0.0.1:%1") << false << false;
    }

    void authenticatedRedirect()
    {
        QFETCH(bool, tls);
        QFETCH(QString, target);
        QFETCH(bool, otherTls);
        QFETCH(bool, moved);

        // init() has already started a server without TLS; this one takes its place with the row's
        // scheme.
        startServer(tls);
        TestServer other;
        if (otherTls)
            other.setTls(_certs);
        other.addUser(alice, password);
        QVERIFY(other.start());

        QUrl base = target.isEmpty() ? _server->url() : QUrl(target.arg(other.url().port()));
        if (target.isEmpty()) {
            base.setPath(QStringLiteral("/base2"));
            // Answers the redirected request below the new base. The href carries the same /base2
            // prefix, so it matches the path that was asked for.
            _server->addRoute("PROPFIND", QStringLiteral("/base2") + davRoot(), true,
                              [](const HttpRequest &, const QString &) { return multistatus(QStringLiteral("/base2") + davRoot()); });
        }
        _server->addRedirect("PROPFIND", davRoot(), 301, base.toString().toUtf8() + davRoot().toUtf8());

        toLoginPage();
        login(alice, password);
        if (moved) {
            QTRY_COMPARE(_wizard->currentId(), int(AdvancedSetupPageId));
            QCOMPARE(_wizard->account()->url(), base);
            return;
        }
        // A refused redirect names its target in the error, so the user can see where the server
        // pointed.
        QTRY_VERIFY2(errorText().contains(QStringLiteral("The URL is bad, the server is misconfigured.")), qPrintable(errorText()));
        QVERIFY(errorText().contains(base.toString().toHtmlEscaped()));
        QCOMPARE(_wizard->currentId(), int(HttpCredsPageId));
        // The second server may have been contacted; what matters is that no request there carried
        // the login.
        for (const HttpRequest &request : other.requests())
            QVERIFY(request.header("Authorization").isEmpty());
        QCOMPARE(_wizard->account()->url(), _server->url());
    }

    // The folder step: the remote folder is checked, made when missing, and only a folder
    // that exists afterwards is stored.
    void folderStep_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<int>("mkcolStatus"); // 0: the normal answer
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("message"); // in the setup log or on the page

        QTest::newRow("root") << QStringLiteral("/") << 0 << true << QString();
        QTest::newRow("missing folder made") << QStringLiteral("/Sub") << 0 << true << QStringLiteral("Remote folder /Sub created successfully.");
        // The folder is missing for the HEAD, yet the MKCOL answers 405, as when somebody else
        // makes it in between. That counts as success, with its own message.
        QTest::newRow("already exists") << QStringLiteral("/Sub") << 405 << true
                                        << QStringLiteral("The remote folder /Sub already exists. Connecting it for syncing.");
        // For the three failing rows the expected message is just the HTTP status, which has to
        // appear in the page's error.
        QTest::newRow("conflict") << QStringLiteral("/Sub") << 409 << false << QStringLiteral("409");
        QTest::newRow("forbidden") << QStringLiteral("/Sub") << 403 << false << QStringLiteral("403");
        QTest::newRow("server error") << QStringLiteral("/Sub") << 500 << false << QStringLiteral("500");
    }

    // Emits the page's signal directly with the row's remote folder. The driver then makes the
    // local folder, sends a HEAD for the remote one and sends a MKCOL if it is missing.
    void folderStep()
    {
        QFETCH(QString, remote);
        QFETCH(int, mkcolStatus);
        QFETCH(bool, stored);
        QFETCH(QString, message);

        if (mkcolStatus)
            _server->addFault(statusFault("MKCOL", davRoot() + QStringLiteral("Sub"), mkcolStatus));
        toFolderPage();
        // Drops the requests of the login, so that the counts below cover the folder step alone.
        _server->clearRequests();
        // Read now, because the wizard may be gone by the time the folder is checked.
        const QString local = _wizard->localFolder();
        Q_EMIT _wizard->createLocalAndRemoteFolders(local, remote);

        QCOMPARE(_server->requests("MKCOL").size() > 0, false); // nothing sent before the HEAD answered
        if (stored) {
            QTRY_COMPARE(_receiver.results, QList<int>{1});
            QCOMPARE(AccountManager::instance()->accounts().size(), 1);
            QCOMPARE(_folderMan->map().size(), 1);
            QCOMPARE(_folderMan->map().first()->remotePath(), remote);
            QVERIFY(QDir(local).exists());
            if (!message.isEmpty())
                QVERIFY(logHas(message));
            // The root always exists, so it takes a HEAD and no MKCOL; any other folder in this
            // table takes one of each.
            QCOMPARE(_server->requests("MKCOL").size(), remote == QLatin1String("/") ? 0 : 1);
            QCOMPARE(_server->requests("HEAD").size(), 1);
            return;
        }
        QTRY_VERIFY2(errorText().contains(message), qPrintable(errorText()));
        // The wizard is still open after a failure, so this reads its live log. Nothing may be
        // stored at this point, neither the account nor a folder.
        QVERIFY(logHas(QStringLiteral("could not be established")));
        QCOMPARE(_wizard->currentId(), int(AdvancedSetupPageId));
        QVERIFY(_receiver.results.isEmpty());
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QVERIFY(_folderMan->map().isEmpty());
    }

    // A relative preset (--overridelocaldir Sync) is the folder below home, for the checks, the
    // making and the stored folder alike; the working folder gets nothing.
    void relativePresetFolderIsResolvedOnce()
    {
        // An empty folder made the current one: a relative path resolved against the wrong base
        // would leave something in it, which the check near the end would find.
        QTemporaryDir working;
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(working.path()));
        // Runs on every return, also when a check fails. It is declared after the temporary folder
        // and so runs before that folder is deleted, which means the process has left it by then.
        const auto restore = qScopeGuard([&before] {
            QDir::setCurrent(before);
            ConfigFile().setOverrideLocalDir(QString());
        });
        // Set before the wizard starts. With /home/alice as the home folder, "Relative/Sync" has
        // to become "/home/alice/Relative/Sync" everywhere.
        ConfigFile().setOverrideLocalDir(QStringLiteral("Relative/Sync"));
        const QString expected = QDir::homePath() + QStringLiteral("/Relative/Sync");
        toLoginPage();
        QCOMPARE(_wizard->localFolder(), expected);
        // A preset folder needs no choice: the folder page connects at once.
        login(alice, password);
        QTRY_COMPARE(_receiver.results, QList<int>{1});
        QCOMPARE(_folderMan->map().size(), 1);
        // cleanPath() takes off a trailing slash that the stored path may carry, so that both
        // sides compare equal.
        QCOMPARE(QDir::cleanPath(_folderMan->map().first()->path()), expected);
        QVERIFY(QFileInfo(expected).isDir());
        QVERIFY(QDir(working.path()).isEmpty());
        // This folder lies below the home folder and not in a temporary one, so the test removes
        // it itself.
        QVERIFY(QDir(expected).removeRecursively());
    }

    // The option has to be on before the folder page is reached, and the prompt's answer has to be
    // ready before the click that asks for it.
    void virtualFilesFolderStartsOnlineOnly()
    {
        // The real suffix plug-in beside the test: it keeps pin states, which the test plug-in does not.
        ConfigFile().setValue(QStringLiteral("showExperimentalOptions"), true);
        toFolderPage();
        _prompt->answer(QStringLiteral("experimental-vfs"), QStringLiteral("Enable experimental placeholder mode"));
        auto virtualFiles = _wizard->currentPage()->findChild<QAbstractButton *>(QStringLiteral("rVirtualFileSync"));
        QVERIFY(virtualFiles && !virtualFiles->isHidden());
        virtualFiles->click();
        QTRY_VERIFY(_wizard->useVirtualFileSync());

        Q_EMIT _wizard->createLocalAndRemoteFolders(_wizard->localFolder(), QStringLiteral("/"));
        QTRY_COMPARE(_receiver.results, QList<int>{1});
        QCOMPARE(_folderMan->map().size(), 1);
        Folder *folder = _folderMan->map().first();
        QCOMPARE(folder->vfs().mode(), Vfs::WithSuffix);
        // The empty path stands for the folder's root. With the root online-only, files start as
        // placeholders and are not downloaded.
        QCOMPARE(*folder->vfs().pinState(QString()), PinState::OnlineOnly);
        ConfigFile().setValue(QStringLiteral("showExperimentalOptions"), false);
    }

    void localFolderThatCannotBeMade()
    {
        // For a superuser, for example, a read-only folder can still be written to, and the
        // failure this test needs would not happen.
        if (!obeyFilePermissions())
            QSKIP("file permissions do not bind here");
        QTemporaryDir dir;
        // Readable and searchable but not writable, so no entry can be created inside.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        toFolderPage();
        const QString local = dir.filePath(QStringLiteral("sync"));
        Q_EMIT _wizard->createLocalAndRemoteFolders(local, QStringLiteral("/"));
        QTRY_VERIFY2(errorText().contains(QStringLiteral("Could not create local folder %1").arg(local)), qPrintable(errorText()));
        // The local folder is made before the server is asked, so its failure must end the step
        // without a HEAD.
        QVERIFY(_server->requests("HEAD").isEmpty());
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // An existing local folder is renamed to "<name> (backup)" and a new one takes its place, so
    // old.txt has to be found in the first and be missing from the second.
    void startFromScratchKeepsABackup()
    {
        toFolderPage();
        const QString local = _wizard->localFolder();
        QVERIFY(QDir().mkpath(local));
        QFile old(QDir(local).filePath(QStringLiteral("old.txt")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();
        // The driver reads this field while it handles the signal, so it is set before the emit.
        _wizard->setField(QStringLiteral("SKSyncFromScratch"), true);
        Q_EMIT _wizard->createLocalAndRemoteFolders(local, QStringLiteral("/"));
        QTRY_COMPARE(_receiver.results, QList<int>{1});
        // Without cleanPath() a trailing slash would end up in the middle: "/x/Sync/" would give
        // "/x/Sync/ (backup)" instead of "/x/Sync (backup)".
        const QString backup = QDir::cleanPath(local) + QStringLiteral(" (backup)");
        QVERIFY(QFile::exists(backup + QStringLiteral("/old.txt")));
        QVERIFY(!QFile::exists(QDir(local).filePath(QStringLiteral("old.txt"))));
        QCOMPARE(_folderMan->map().size(), 1);
    }

    // When the rename fails and the user aborts, the set-up still ends as accepted: the account is
    // kept, no folder is stored and the old files stay where they were. The local folder is placed
    // in a temporary parent so that the test can take away the parent's write permission.
    void failedBackupStoresTheAccountOnly()
    {
        if (!obeyFilePermissions())
            QSKIP("file permissions do not bind here");
        QTemporaryDir parent;
        const QString local = parent.filePath(QStringLiteral("sync"));
        toFolderPage(local);
        QCOMPARE(QDir::cleanPath(_wizard->localFolder()), local);
        QVERIFY(QDir().mkpath(local));
        QFile old(QDir(local).filePath(QStringLiteral("old.txt")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();

        // The folder cannot be moved aside while its parent is read-only.
        QVERIFY(QFile::setPermissions(parent.path(), QFile::ReadOwner | QFile::ExeOwner));
        _prompt->answer(QStringLiteral("folder-rename-failed"), QStringLiteral("Abort"));
        _wizard->setField(QStringLiteral("SKSyncFromScratch"), true);
        Q_EMIT _wizard->createLocalAndRemoteFolders(local, QStringLiteral("/"));
        QTRY_COMPARE(_receiver.results, QList<int>{1});
        // Given back right after the wait, so that the later checks cannot leave the parent
        // read-only and the temporary folder can be deleted with its content.
        QVERIFY(QFile::setPermissions(parent.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        // Comparing the whole list also shows that the question came once and that no other prompt
        // appeared.
        QCOMPARE(_prompt->asked(), QStringList{QStringLiteral("folder-rename-failed")});
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QVERIFY(_folderMan->map().isEmpty());
        QVERIFY(QFile::exists(QDir(local).filePath(QStringLiteral("old.txt"))));
    }

    // Skipping the folder is a successful end, reported as 1, and not a cancelled one.
    void skipFolderConfigurationStoresTheAccountOnly()
    {
        toFolderPage();
        Q_EMIT _wizard->skipFolderConfiguration();
        QTRY_COMPARE(_receiver.results, QList<int>{1});
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QVERIFY(_folderMan->map().isEmpty());
    }

    // An app password (or OAuth2 access token) that a browser login obtained stays valid only
    // when its account is kept.
    void browserLoginNotKeptIsRevoked_data()
    {
        // Names how the set-up ends; the test function branches on this word. The accounts column
        // is the count at the very end, so a "duplicate" row has 1 for the account that was there
        // from the start.
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("revoked");
        QTest::addColumn<int>("accounts");
        QTest::addColumn<bool>("oauth");
        QTest::newRow("cancelled") << "cancel" << true << 0 << false;
        QTest::newRow("cancel button on the folder page") << "cancel button" << true << 0 << false;
        QTest::newRow("account already set up") << "duplicate" << true << 1 << false;
        QTest::newRow("kept") << "keep" << false << 1 << false;
        QTest::newRow("program quits on the folder page") << "quit" << true << 0 << false;
        QTest::newRow("OAuth2: cancelled") << "cancel" << true << 0 << true;
        QTest::newRow("OAuth2: program quits on the folder page") << "quit" << true << 0 << true;
        QTest::newRow("OAuth2: account already set up") << "duplicate" << true << 1 << true;
        QTest::newRow("OAuth2: kept") << "keep" << false << 1 << true;
    }
    // Gets a login through the browser, ends the set-up in the row's way and then asks the server
    // whether the login still works.
    void browserLoginNotKeptIsRevoked()
    {
        QFETCH(QString, end);
        QFETCH(bool, revoked);
        QFETCH(int, accounts);
        QFETCH(bool, oauth);
        // The account has to exist before the browser login, because the login's result is
        // compared with the stored accounts.
        if (end == QLatin1String("duplicate"))
            AccountManager::instance()->addAccount(makeAccount(*_server, alice, password));
        // Made with the client id and secret of the theme, which the wizard uses as well. It is
        // there in all rows, but its token is read in the OAuth2 rows only.
        _tokens = std::make_unique<OAuthTokenEndpoint>(_server.get(), Theme::instance()->oauthClientId(), Theme::instance()->oauthClientSecret());
        LoginBrowser browser;
        browserLogin(browser, oauth);
        // In the OAuth2 rows this holds the access token; the server's checkPassword() takes
        // either kind.
        const QString appPassword = oauth ? _tokens->lastAccessToken() : _server->loginFlowV2().lastAppPassword();
        QVERIFY(!appPassword.isEmpty());

        if (end == QLatin1String("duplicate")) {
            // Refused with the reason, back on the address page.
            QTRY_VERIFY2(errorText().contains(QStringLiteral("The account alice@127.0.0.1:%1 is already set up").arg(_server->serverPort())),
                         qPrintable(errorText()));
            QCOMPARE(_wizard->currentId(), int(ServerSetupPageId));
        } else if (end == QLatin1String("quit")) {
            QCOMPARE(_wizard->currentId(), int(AdvancedSetupPageId));
            // What the end of the program runs: it waits for the server's answer.
            QVERIFY(Application::revokeUnkeptLoginsBeforeQuit(std::chrono::seconds(10)));
            // Checked without waiting: a return value of true means that the server has already
            // answered the revocation.
            QVERIFY(!_server->checkPassword(alice, appPassword));
        } else {
            QCOMPARE(_wizard->currentId(), int(AdvancedSetupPageId));
            if (end == QLatin1String("cancel button"))
                _wizard->button(QWizard::CustomButton2)->click();
            else if (end == QLatin1String("cancel"))
                _wizard->reject();
            else
                Q_EMIT _wizard->skipFolderConfiguration();
            // Only the number of ends is compared, because cancelling and keeping report different
            // results.
            QTRY_COMPARE(_receiver.results.size(), 1);
        }
        if (revoked) {
            // The revocation can still be on its way when the wizard reports its end, so this one
            // is waited for.
            QTRY_VERIFY(!_server->checkPassword(alice, appPassword));
            // Sent as the login's own requests send it.
            QCOMPARE(_server->requests("DELETE").first().header("Authorization"),
                     oauth ? QByteArray("Bearer " + appPassword.toUtf8())
                           : QByteArray("Basic " + (alice + QLatin1Char(':') + appPassword).toUtf8().toBase64()));
        } else {
            // Gives a wrongly sent revocation time to arrive before the check that there was none.
            QTest::qWait(50);
            QVERIFY(_server->requests("DELETE").isEmpty());
            QVERIFY(_server->checkPassword(alice, appPassword));
        }
        QCOMPARE(AccountManager::instance()->accounts().size(), accounts);
    }

    // The end of the program waits for the server's answer to a revocation, but not for ever.
    void quitWaitsForTheRevocationBoundedly()
    {
        // The server receives the DELETE but holds back its reply, so the revocation stays
        // unfinished until the reply is released.
        LoginBrowser browser;
        browserLogin(browser);
        const QString appPassword = _server->loginFlowV2().lastAppPassword();
        _server->addFault(ServerFault::on("DELETE", QLatin1String(Protocol::appPasswordPath)).deliver(ReplyDelivery::Mode::Hold));

        QElapsedTimer timer;
        timer.start();
        QVERIFY(!Application::revokeUnkeptLoginsBeforeQuit(std::chrono::milliseconds(100)));
        // The lower bound shows that the call really used its 100 ms; the upper one is generous,
        // so a slow machine does not fail the test while a hang does.
        QVERIFY(timer.elapsed() >= 100);
        QVERIFY(timer.elapsed() < 5000);
        QCOMPARE(_server->requests("DELETE").size(), 1);

        _server->releaseHeldReplies();
        // With a limit of zero the call merely tells whether something is still open. The retries
        // let the event loop deliver the released reply in between.
        QTRY_VERIFY(Application::revokeUnkeptLoginsBeforeQuit(std::chrono::milliseconds(0)));
        QVERIFY(!_server->checkPassword(alice, appPassword));
    }

    // One click on "Cancel" closes the wizard from every page after the server address.
    void cancelClosesTheWizard_data()
    {
        QTest::addColumn<int>("page");
        QTest::newRow("login page") << int(HttpCredsPageId);
        QTest::newRow("browser login page") << int(Flow2AuthCredsPageId);
        QTest::newRow("folder page") << int(AdvancedSetupPageId);
    }
    void cancelClosesTheWizard()
    {
        QFETCH(int, page);
        // browserLogin() would go past this page. Here no browser answers, so the login stays
        // pending and the wizard stays on the page to be cancelled.
        if (page == Flow2AuthCredsPageId) {
            _server->setLoginFlowUser(alice);
            SkarvelSetupWizard::runWizard(&_receiver, SLOT(wizardDone(int)));
            _wizard = SkarvelSetupWizard::runningInstance()->wizard();
            _wizard->account()->setUrl(_server->url());
            _wizard->setSKUrl(_server->url().toString());
            _wizard->setAuthType(DetermineAuthTypeJob::LoginFlowV2);
        } else if (page == HttpCredsPageId) {
            toLoginPage();
        } else {
            toFolderPage();
        }
        QCOMPARE(_wizard->currentId(), page);
        // The wizard's "Cancel" is a custom button, not QWizard's built-in one, so it is looked up
        // under CustomButton2.
        QAbstractButton *cancel = _wizard->button(QWizard::CustomButton2);
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        QVERIFY(cancel->isVisible());

        cancel->click();
        QTRY_COMPARE(_receiver.results, QList<int>{QDialog::Rejected});
        QTRY_VERIFY(!_wizard);
        QVERIFY(!SkarvelSetupWizard::runningInstance());
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
    }

    // The same user on the same server once more is refused on the login page itself.
    void typedLoginOfAnAccountAlreadySetUpIsRefused()
    {
        // Added before the wizard starts, so that the login check finds it. Unlike a browser
        // login, which goes back to the address page, a typed one stays on the login page with the
        // error.
        AccountManager::instance()->addAccount(makeAccount(*_server, alice, password));
        toLoginPage();
        login(alice, password);
        QTRY_VERIFY2(errorText().contains(QStringLiteral("is already set up")), qPrintable(errorText()));
        QCOMPARE(_wizard->currentId(), int(HttpCredsPageId));
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        // A typed password is the user's own.
        QVERIFY(_server->requests("DELETE").isEmpty());
    }

    // The login has succeeded by the time the wizard is rejected, which shows that a checked login
    // alone does not store an account.
    void rejectedWizardStoresNothing()
    {
        toFolderPage();
        _wizard->reject();
        QTRY_COMPARE(_receiver.results, QList<int>{0});
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QVERIFY(_folderMan->map().isEmpty());
    }
};

// Supplies main() with an application object, which the wizard's widgets need. The .moc file has
// to be included below the classes, because they use Q_OBJECT inside a .cpp file.
QTEST_MAIN(TestSetupWizardAccount)
#include "testsetupwizardaccount.moc"
