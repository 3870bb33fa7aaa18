// SPDX-License-Identifier: GPL-2.0-or-later
// Proxy credentials: an account's requests go through a loopback proxy that wants a login; the
// handler answers from memory, the keychain or the dialog (answered by the test).
#include "account.h"
#include "accountmanager.h"
#include "clientproxy.h"
#include "configfile.h"
#include "determineauthtypejob.h"
#include "creds/dummycredentials.h"
#include "loopbackproxy.h"
#include "memorykeychain.h"
#include "proxyauthdialog.h"
#include "proxyauthhandler.h"
#include "screenshot.h"
#include "simplenetworkjob.h"
#include "theme.h"
#include "userprompt.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace SKV;
using namespace SKV::Test;

namespace {

// Sends requests for a made-up host through a loopback proxy that demands a login, and checks
// where the credentials come from and how often the user is asked. DialogAnswerer takes the place
// of the user: it must exist before the first request, and it fills in the dialog from a running
// event loop. init() gives each test a fresh keychain and proxy, whose port is part of the names
// the credentials are stored under. The outcome is read from the reply, the dialog count, the
// proxy's counters and the keychain.
const QByteArray proxyUser = "proxy-user";
const QByteArray proxyPassword = "proxy-secret";

// Answers the proxy dialog, once ready() holds, with the given user and password; or cancels.
// A ready() that never comes is waited for ten seconds, then noted in readyTimedOut.
class DialogAnswerer : public UserPrompt
{
public:
    // The instance is global, so at most one answerer may live at a time; a local one unregisters
    // itself even when a failed check ends the test early.
    DialogAnswerer() { UserPrompt::setInstance(this); }
    ~DialogAnswerer() override { UserPrompt::setInstance(nullptr); }

    bool accept = true;
    std::function<bool()> ready = [] { return true; };
    int shown = 0;
    bool readyTimedOut = false;
    std::function<void()> answered = [] {}; // runs once the dialog is accepted

    int ask(const Message &) override { return -1; }
    std::optional<QString> textInput(const TextRequest &) override { return std::nullopt; }
    int execDialog(QDialog &dialog, const QString &name) override
    {
        // Counted before the name is checked, so an unexpected dialog and a cancelled one show up
        // in the count too.
        ++shown;
        if (name != QLatin1String("proxy-auth-dialog") || !accept)
            return QDialog::Rejected;
        // Answer from the event loop, as a user would: requests that come meanwhile wait.
        QTimer poll;
        QElapsedTimer waited;
        waited.start();
        // The lambda holds references to locals. That works because loop.exec() below does not
        // return before the dialog is finished, and poll dies with this call.
        QObject::connect(&poll, &QTimer::timeout, &dialog, [this, &dialog, &waited] {
            if (!ready() && !waited.hasExpired(10000))
                return;
            // Asked again, since this point is also reached through the time limit: ready() still
            // false after ten seconds gives true here, and the dialog is answered anyway so that
            // the test does not hang.
            readyTimedOut = !ready();
            dialog.findChild<QLineEdit *>(QStringLiteral("usernameEdit"))->setText(QString::fromUtf8(proxyUser));
            dialog.findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(QString::fromUtf8(proxyPassword));
            // done() emits finished, which merely tells the loop to quit; answered() therefore
            // still runs before execDialog returns the result to its caller.
            dialog.done(QDialog::Accepted);
            answered();
        });
        poll.start(5);
        QEventLoop loop;
        QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
        loop.exec();
        return dialog.result();
    }
};

} // namespace

class TestProxyAuthHandler : public QObject
{
    Q_OBJECT

    std::unique_ptr<MemoryKeychain> _keychain;
    std::unique_ptr<LoopbackProxy> _proxy;

    // A proxied plain HTTP request carries the full URL to the proxy, so files.example need not
    // exist. The proxy is set on the account's own manager; the type in the configuration is left
    // to the tests.
    AccountPtr makeAccount(quint16 proxyPort)
    {
        AccountPtr account = AccountManager::createAccount();
        account->setUrl(QUrl(QStringLiteral("http://files.example/")));
        account->setCredentials(new DummyCredentials);
        account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort));
        return account;
    }

    static QNetworkReply *get(const AccountPtr &account)
    {
        return account->networkAccessManager()->get(QNetworkRequest(QUrl(QStringLiteral("http://files.example/status.php"))));
    }

    // Waits only for an unfinished reply, because a finished signal that has already gone by would
    // leave the spy waiting the full ten seconds. readAll() empties the reply, so ask once per
    // reply.
    static bool passes(QNetworkReply *reply)
    {
        if (!reply->isFinished())
            QSignalSpy(reply, &QNetworkReply::finished).wait(10000);
        return reply->error() == QNetworkReply::NoError && reply->readAll() == "through proxy";
    }

    QString passwordKey() const { return QStringLiteral("127.0.0.1:%1/password").arg(_proxy->serverPort()); }

private Q_SLOTS:
    void init()
    {
        _keychain = std::make_unique<MemoryKeychain>();
        _proxy = std::make_unique<LoopbackProxy>(proxyUser, proxyPassword);
        QVERIFY(_proxy->start());
        // The manual proxy tests write their own type to the configuration; this undoes it, so the
        // order of the tests does not matter.
        ConfigFile().setProxyType(QNetworkProxy::DefaultProxy);
    }

    void cleanup()
    {
        _proxy.reset();
        _keychain.reset();
    }

    // Each account's manager has its own network thread, which waits while the dialog is open:
    // the second account's request is challenged meanwhile and joins the one dialog.
    void concurrentRequestsShareOneDialogAndAreRemembered()
    {
        DialogAnswerer answerer;
        // Holds the dialog open until both requests have been challenged. If the second were held
        // back until the dialog closed, the count would stay at 1 and readyTimedOut would be set.
        answerer.ready = [this] { return _proxy->challenges() >= 2; };
        AccountPtr account = makeAccount(_proxy->serverPort());
        AccountPtr another = makeAccount(_proxy->serverPort());
        QNetworkReply *first = get(account);
        QNetworkReply *second = get(another);
        QVERIFY(passes(first));
        QVERIFY(passes(second));
        QVERIFY(!answerer.readyTimedOut);
        QCOMPARE(answerer.shown, 1);

        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("Proxy/Credentials/127.0.0.1:%1/username").arg(_proxy->serverPort())).toByteArray(),
                 proxyUser);
        QCOMPARE(_keychain->value(Theme::instance()->appName(), passwordKey()), proxyPassword);
        QVERIFY(!ConfigFile().configFile().isEmpty());

        // Another account (a restart reads the same store) needs no dialog.
        AccountPtr other = makeAccount(_proxy->serverPort());
        QVERIFY(passes(get(other)));
        QCOMPARE(answerer.shown, 1);
    }

    // A request challenged while the answer just given is still being stored takes that answer:
    // the user is not asked twice.
    void requestWhileTheAnswerIsStoredTakesIt()
    {
        DialogAnswerer answerer;
        _keychain->hold();
        AccountPtr another = makeAccount(_proxy->serverPort());
        QNetworkReply *second = nullptr;
        answerer.answered = [&] {
            // A further dialog would call this again; the first reply is kept, and the dialog
            // count below then fails.
            if (second)
                return;
            second = get(another);
            // The end of the second request releases the keychain. A handler that made this
            // request wait for the write would block both, and passes() would run into its time
            // limit.
            connect(second, &QNetworkReply::finished, _keychain.get(), [this] { _keychain->release(); });
        };
        // The temporary account lives until the whole expression ends, so it outlasts the wait in
        // passes().
        QVERIFY(passes(get(makeAccount(_proxy->serverPort()))));
        QVERIFY(second);
        QVERIFY(passes(second));
        QCOMPARE(answerer.shown, 1);
        QCOMPARE(_keychain->value(Theme::instance()->appName(), passwordKey()), proxyPassword);
    }

    // The transfer managers ask for themselves; the answer the main manager got serves them.
    void transferManagersTakeTheGivenAnswer()
    {
        DialogAnswerer answerer;
        AccountPtr account = makeAccount(_proxy->serverPort());
        QVERIFY(passes(get(account)));
        QCOMPARE(answerer.shown, 1);
        // Sent together, they go out through every transfer manager, and each one is challenged.
        const QUrl status(QStringLiteral("http://files.example/status.php"));
        QList<QNetworkReply *> transfers;
        for (int i = 0; i < Account::transferManagerCount; ++i) {
            transfers.append(account->sendRawRequest("GET", status, QNetworkRequest(), static_cast<QIODevice *>(nullptr),
                                                     Account::Route::Transfer));
        }
        for (QNetworkReply *transfer : transfers)
            QVERIFY(passes(transfer));
        // One challenge for the main manager's request and at least one for each transfer manager;
        // with three of them that makes four or more.
        QVERIFY(_proxy->challenges() >= 1 + Account::transferManagerCount);
        QCOMPARE(answerer.shown, 1);
    }

    void refusedStoredCredentialsAskWithoutReadingAgain()
    {
        DialogAnswerer answerer;
        // A new port: the handler starts afresh for this proxy.
        QSettings(ConfigFile().configFile(), QSettings::IniFormat)
            .setValue(QStringLiteral("Proxy/Credentials/127.0.0.1:%1/username").arg(_proxy->serverPort()), QStringLiteral("old"));
        _keychain->setValue(Theme::instance()->appName(), passwordKey(), "old-password");
        AccountPtr account = makeAccount(_proxy->serverPort());
        QVERIFY(passes(get(account)));
        QCOMPARE(answerer.shown, 1);
        int reads = 0;
        for (const auto &call : _keychain->calls())
            reads += call.operation == KeychainJob::Read && call.key == passwordKey();
        // The one read fetched the refused password; going back to the keychain after the refusal
        // would make it two.
        QCOMPARE(reads, 1);
    }

    void cancelBlocksTheProxyUntilAnotherAsks()
    {
        DialogAnswerer answerer;
        answerer.accept = false;
        AccountPtr account = makeAccount(_proxy->serverPort());
        QVERIFY(!passes(get(account)));
        QVERIFY(!passes(get(makeAccount(_proxy->serverPort()))));
        QCOMPARE(answerer.shown, 1);

        // Both proxies listen at the same time, so their ports differ and the cancel for the first
        // does not cover this one.
        LoopbackProxy otherPort(proxyUser, proxyPassword);
        QVERIFY(otherPort.start());
        answerer.accept = true;
        QVERIFY(passes(get(makeAccount(otherPort.serverPort()))));
        QCOMPARE(answerer.shown, 2);
    }

    void manualProxiesNeverAsk_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("http") << int(QNetworkProxy::HttpProxy);
        QTest::newRow("socks5") << int(QNetworkProxy::Socks5Proxy);
    }

    void manualProxiesNeverAsk()
    {
        QFETCH(int, type);
        // Only the configured type differs between the rows; makeAccount() gives the manager an
        // HTTP proxy in both. No credentials are configured, so the challenge goes unanswered.
        ConfigFile().setProxyType(type, QStringLiteral("127.0.0.1"), _proxy->serverPort());
        DialogAnswerer answerer;
        QVERIFY(!passes(get(makeAccount(_proxy->serverPort()))));
        QCOMPARE(answerer.shown, 0);
    }

    // A manual proxy's own credentials go with the login-type probe (asked before each login) and
    // with the login flow's POST that follows it on the same connections.
    void manualProxyCredentialsReachProbeAndLogin()
    {
        ConfigFile().setProxyType(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), _proxy->serverPort(), true,
                                  QString::fromUtf8(proxyUser), QString::fromUtf8(proxyPassword));
        ClientProxy().setupQtProxyFromConfig();
        // The application proxy outlives this test; the guard clears it even when a check returns
        // early.
        auto restore = qScopeGuard([] { QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy)); });
        DialogAnswerer answerer;
        // Built by hand because makeAccount() would put a proxy without credentials on the
        // manager, in place of the application proxy.
        AccountPtr account = AccountManager::createAccount();
        account->setUrl(QUrl(QStringLiteral("http://files.example/")));
        account->setCredentials(new DummyCredentials);

        auto probe = new DetermineAuthTypeJob(account);
        QSignalSpy decided(probe, &DetermineAuthTypeJob::authType);
        probe->start();
        QVERIFY(decided.wait(10000));

        auto *body = new QBuffer;
        body->setData("token=x");
        SimpleNetworkJob *login = account->sendRequest("POST", QUrl(QStringLiteral("http://files.example/index.php/login/v2")),
                                                       QNetworkRequest(), body);
        body->setParent(login);
        // Empty means not finished yet, which a plain NoError could not be told from.
        std::optional<QNetworkReply::NetworkError> error;
        connect(login, &SimpleNetworkJob::finishedSignal, this, [&error](QNetworkReply *reply) { error = reply->error(); });
        QTRY_VERIFY_WITH_TIMEOUT(error.has_value(), 10000);
        QCOMPARE(*error, QNetworkReply::NoError);
        QCOMPARE(_proxy->passed(), 4); // the three probes too
        QCOMPARE(answerer.shown, 0);
    }

    void dialogScreenshot()
    {
        ProxyAuthDialog dialog;
        dialog.setProxyAddress(QStringLiteral("proxy.example.com:3128"));
        QVERIFY(saveScreenshot(&dialog, QStringLiteral("proxy-auth-dialog")));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Proxy authentication required"));
        QStringList texts;
        for (const QLabel *label : dialog.findChildren<QLabel *>())
            texts.append(label->text());
        QVERIFY(texts.contains(QStringLiteral("proxy.example.com:3128")));
        QVERIFY(texts.contains(QStringLiteral("Username:")));
        QVERIFY(texts.contains(QStringLiteral("Password:")));
        QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->echoMode(), QLineEdit::Password);
    }
};

// The dialogs are widgets and need a QApplication, which QTEST_GUILESS_MAIN would not create.
QTEST_MAIN(TestProxyAuthHandler)
#include "testproxyauthhandler.moc"
