// SPDX-License-Identifier: GPL-2.0-or-later
// Remote wipe: after a refusal the account asks the server with its app password; a wipe order
// deletes the synced files, removes the account and is reported back once.
#include "creds/abstractcredentials.h"
#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "creds/webflowcredentials.h"
#include "folderfixture.h"
#include "memorykeychain.h"
#include "remotewipe.h"
#include "remotewipeendpoint.h"
#include "testutils.h"
#include "theme.h"

#include <QSettings>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// Runs the wipe sequence end to end against a local test server, with an in-memory keychain and
// real sync folders. addAccount() builds a connected, saved and synced account; a test then tells
// the endpoint to order a wipe, or scripts the server's answer, and calls
// handleInvalidCredentials() to set the sequence off. The outcome arrives through the event loop,
// so the tests poll for it and then look at the disk, the config file, the account list and the
// requests the server recorded. init() and cleanup() build and tear down the fixtures around each
// test, and the teardown order matters.
const QString wipeCheck = QStringLiteral("/index.php/core/wipe/check");

// What a test needs to know of one prepared account. The pointers are borrowed: the account
// manager and the folder manager hold the objects, so neither pointer may be used once the wipe
// has removed the account.
struct WipeAccount
{
    QString user;
    QString appPassword;
    AccountState *state = nullptr;
    Folder *folder = nullptr;
    QString local;
};
} // namespace

class TestRemoteWipe : public QObject
{
    Q_OBJECT

    std::unique_ptr<MemoryKeychain> _keychain;
    std::unique_ptr<TestServer> _server;
    std::unique_ptr<ManualClock> _clock;
    std::unique_ptr<FolderMan> _folders;
    // Built on a raw pointer to _server, so it has to go before the server does.
    std::unique_ptr<RemoteWipeEndpoint> _wipe;
    QTemporaryDir _dir;

    // An account of the server with one synced folder holding one file from the server.
    WipeAccount addAccount(const QString &user, const QString &id)
    {
        WipeAccount result;
        result.user = user;
        // For "alice" this gives "app-alice", the very text the wipe check must later carry as its
        // token.
        result.appPassword = QStringLiteral("app-") + user;
        _server->addUser(user, QStringLiteral("login-") + user);
        _server->addAppPassword(user, result.appPassword);
        FileTree::Error error;
        // The file is put on the server before the folder exists, so the first sync downloads it
        // and knows it as a synced file.
        _server->tree(user)->writeFile(QStringLiteral("synced.txt"), "synced", 1700000000, &error);

        AccountPtr account = AccountManager::createAccount();
        // Fixing the id here lets the tests look up the "Accounts/0" or "Accounts/1" group in the
        // config file by a known name.
        account->setProperty("id", id);
        account->setUrl(_server->url());
        account->setDavUser(user);
        account->setSettingsMap({{QStringLiteral("webflow_user"), user}});
        account->setCredentials(new WebFlowCredentials(user, result.appPassword));
        // The same app password goes into the keychain, under a key made of the server address,
        // the user name with its suffix and the account id.
        _keychain->setValue(Theme::instance()->appName(),
                            AbstractCredentials::keychainKey(_server->url().toString(), user + QStringLiteral("_app-password"), id),
                            result.appPassword.toUtf8());
        result.state = AccountManager::instance()->addAccount(account);
        result.state->setState(AccountState::Connected);
        // Without saving, configHasAccount() would find nothing in the config file, and a test
        // that expects the entry to vanish would prove nothing.
        AccountManager::instance()->save(true);

        result.local = _dir.filePath(user) + QLatin1Char('/');
        QDir().mkpath(result.local);
        FolderDefinition definition;
        definition.alias = user;
        definition.localPath = result.local;
        definition.targetPath = QStringLiteral("/");
        result.folder = _folders->addFolder(result.state, definition);
        // If adding or syncing the folder fails, the result comes back without untracked.txt, and
        // folder may be null.
        if (!result.folder || !runFolder(result.folder))
            return result;
        // Something the server never knew of stays.
        writeFile(result.local + QStringLiteral("untracked.txt"), "mine");
        return result;
    }

    static bool writeFile(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        // A short write counts as failure too. The file is closed when it goes out of scope, so
        // the content is on disk for the caller.
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

    bool configHasAccount(const QString &id) const
    {
        // Looks at the stored settings and not at the account manager, so it tells whether the
        // removal reached the config file.
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        return settings.contains(QStringLiteral("Accounts/%1/url").arg(id));
    }

private Q_SLOTS:
    void init()
    {
        _keychain = std::make_unique<MemoryKeychain>();
        _clock = std::make_unique<ManualClock>();
        _server = std::make_unique<TestServer>();
        _wipe = std::make_unique<RemoteWipeEndpoint>(_server.get());
        QVERIFY(_server->start());
        _folders = std::make_unique<FolderMan>();
    }

    void cleanup()
    {
        // The accounts go first, then the folders that refer to them. One turn of the event loop
        // lets pending work finish while the endpoint, the server and the keychain still exist.
        AccountManager::instance()->shutdown();
        _folders.reset();
        QTest::qWait(0);
        _wipe.reset();
        _server.reset();
        _keychain.reset();
    }

    void wipeOrderDeletesSyncedFilesAndTheAccount()
    {
        WipeAccount alice = addAccount(QStringLiteral("alice"), QStringLiteral("0"));
        // Bob is the control: no wipe is ordered for him, so whatever happens to his account or
        // files is a side effect.
        WipeAccount bob = addAccount(QStringLiteral("bob"), QStringLiteral("1"));
        QVERIFY(QFileInfo::exists(alice.local + QStringLiteral("synced.txt")));
        _wipe->orderWipe(alice.user, alice.appPassword);
        // Setting up and syncing has already sent requests; dropping them lets the counts below
        // cover the wipe alone.
        _server->clearRequests();

        alice.state->account()->handleInvalidCredentials();

        // The report is the last step of the sequence, so once it is there the deletions can be
        // checked without more waiting.
        QTRY_COMPARE(_wipe->reports(), QStringList{alice.appPassword});
        const auto checks = _server->requests("POST", wipeCheck);
        QCOMPARE(checks.size(), 1);
        // The token travels in the form body alone. Neither a login header nor a cookie may go
        // along with it.
        QCOMPARE(checks.first().body, QByteArray("token=app-alice"));
        QVERIFY(!checks.first().hasHeader("Authorization"));
        QVERIFY(!checks.first().hasHeader("Cookie"));

        QVERIFY(!QFileInfo::exists(alice.local + QStringLiteral("synced.txt")));
        // untracked.txt was written after the sync had run, so the wipe has no record of it and
        // must leave it.
        QVERIFY(QFileInfo::exists(alice.local + QStringLiteral("untracked.txt")));
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QVERIFY2(!configHasAccount(QStringLiteral("0")), SKV::Test::readFile(ConfigFile().configFile()).constData());
        QTRY_VERIFY(!_keychain->contains(Theme::instance()->appName(),
                                         AbstractCredentials::keychainKey(_server->url().toString(), QStringLiteral("alice"), QStringLiteral("0"))));

        // The other account and its files stay.
        QVERIFY(configHasAccount(QStringLiteral("1")));
        QVERIFY(QFileInfo::exists(bob.local + QStringLiteral("synced.txt")));
        QCOMPARE(_folders->map().size(), 1);
        // Gives a second report the chance to arrive before the count is compared.
        QTest::qWait(0);
        QCOMPARE(_wipe->reports().size(), 1);
    }

    // Only a JSON true is an order. The number 1 and the text "true" are near misses that a
    // lenient conversion would accept, and the other rows cover a missing key, an error status and
    // a body that does not parse.
    void answersWithoutOrderKeepTheAccount_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("false") << 200 << QByteArray(R"({"wipe":false})");
        QTest::newRow("missing") << 200 << QByteArray("{}");
        QTest::newRow("number") << 200 << QByteArray(R"({"wipe":1})");
        QTest::newRow("text") << 200 << QByteArray(R"({"wipe":"true"})");
        QTest::newRow("401 with error") << 401 << QByteArray(R"({"error":"Wrong token"})");
        QTest::newRow("bad JSON") << 200 << QByteArray("{wipe: true");
    }

    void answersWithoutOrderKeepTheAccount()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        WipeAccount alice = addAccount(QStringLiteral("alice"), QStringLiteral("0"));
        _wipe->orderWipe(alice.user, alice.appPassword); // refused logins; the scripted answer decides
        ServerFault fault;
        fault.method = "POST";
        fault.path = wipeCheck;
        fault.status = status;
        fault.body = body;
        fault.headers = {{"Content-Type", "application/json"}};
        // The fault answers the check in the endpoint's place, so the order given above never
        // reaches the client.
        _server->addFault(fault);
        QSignalSpy states(alice.state, &AccountState::stateChanged);

        alice.state->account()->handleInvalidCredentials();

        QTRY_COMPARE(_server->requests("POST", wipeCheck).size(), 1);
        // Without an order the refusal ends as an ordinary sign-out: the account stays, with its
        // files and its settings.
        QTRY_COMPARE(alice.state->state(), AccountState::SignedOut);
        QTest::qWait(0);
        QVERIFY(QFileInfo::exists(alice.local + QStringLiteral("synced.txt")));
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QVERIFY(configHasAccount(QStringLiteral("0")));
        QVERIFY(_wipe->reports().isEmpty());
    }

    void failedFolderWipeIsNotReported()
    {
        WipeAccount alice = addAccount(QStringLiteral("alice"), QStringLiteral("0"));
        _wipe->orderWipe(alice.user, alice.appPassword);
        // The RemoteWipe object is a child of the account state, which is how the test gets at its
        // signal.
        auto *remoteWipe = alice.state->findChild<RemoteWipe *>();
        QVERIFY(remoteWipe);
        // The folder manager answers that a folder could not be wiped.
        disconnect(remoteWipe, &RemoteWipe::authorized, _folders.get(), nullptr);
        // Stands in for the folder manager's own handler: it deletes nothing and at once answers
        // false for the account.
        connect(remoteWipe, &RemoteWipe::authorized, _folders.get(),
                [this](AccountState *state) { Q_EMIT _folders->wipeDone(state, false); });

        alice.state->account()->handleInvalidCredentials();

        // A failed folder wipe still removes the account; it is the report to the server that is
        // held back.
        QTRY_VERIFY(AccountManager::instance()->accounts().isEmpty());
        QTest::qWait(0);
        QVERIFY(_wipe->reports().isEmpty());
        // Looks at the raw requests as well, so a report that the endpoint did not accept would
        // show up too.
        QCOMPARE(_server->requests("POST", QStringLiteral("/index.php/core/wipe/success")).size(), 0);
    }
};

QTEST_MAIN(TestRemoteWipe)
#include "testremotewipe.moc"
