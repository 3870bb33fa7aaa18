// SPDX-License-Identifier: GPL-2.0-or-later
// Web-flow credentials against the desktop keychain for real (gnome-keyring on a private
// session bus): what persist() stores, a later fetch reads back, and a sign-out removes.
#include "account.h"
#include "creds/webflowcredentials.h"
#include "desktopkeychain.h"
#include "keychainjob.h"
#include "testcertificates.h"
#include "theme.h"

#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// Both tests write credentials through one account and then use a second, empty credentials object
// on an account with the same url, id and user, so the two meet at one keychain entry.
// initTestCase() has to come first, because it installs the keychain those objects work against.
// The helpers read the entry through KeychainJob directly, apart from the code under test, and are
// polled because the keychain work may end after the call that started it. The tests share that
// entry, so both end with it removed.
AccountPtr makeAccount(WebFlowCredentials *credentials)
{
    AccountPtr account = Account::create();
    account->setUrl(QUrl(QStringLiteral("https://cloud.example.com")));
    account->setProperty("id", QStringLiteral("0"));
    account->setSettingsMap({{QStringLiteral("webflow_user"), QStringLiteral("user1")}});
    // Known, so reading the credentials asks no (unreachable) server for it.
    account->setDavUser(QStringLiteral("user1"));
    account->setCredentials(credentials);
    return account;
}

// User, server url and account id joined by colons, matching what makeAccount() sets. The url
// there has no trailing slash, but the entry name does, so a change to either side makes the reads
// below miss.
const QString passwordEntry = QStringLiteral("user1:https://cloud.example.com/:0");

// A missing entry and a read that fails for another reason both count as not stored.
bool passwordStored()
{
    KeychainJob read(KeychainJob::Read, Theme::instance()->appName(), passwordEntry);
    read.exec();
    return read.error() == KeychainJob::NoError;
}

// A failed read gives a null string, so comparing with the expected password fails then too.
QString storedPassword()
{
    KeychainJob read(KeychainJob::Read, Theme::instance()->appName(), passwordEntry);
    return read.exec() ? read.textData() : QString();
}
} // namespace

class TestWebFlowKeychain : public QObject
{
    Q_OBJECT

    DesktopKeychain _keychain;

private Q_SLOTS:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the test functions, so none of them runs without a
        // session bus.
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "needs the keychain test environment");
        // The keychain is a member of the test object and so outlives the test functions that use
        // the registered pointer.
        Keychain::setInstance(&_keychain);
    }

    void persistFetchForget()
    {
        QString error;
        const TestCertificates certs = TestCertificates::generate(&error);
        QVERIFY2(certs.isValid(), qPrintable(error));

        const AccountPtr writer = makeAccount(new WebFlowCredentials(QStringLiteral("user1"), QStringLiteral("app-secret"),
                                                                     certs.clientCertificate, certs.clientKey, {certs.ca}));
        writer->credentials()->persist();
        QTRY_VERIFY_WITH_TIMEOUT(passwordStored(), 10000);

        // These credentials start without a password or certificates, so the values compared below
        // must have come out of the keychain.
        AccountPtr account = makeAccount(new WebFlowCredentials);
        auto credentials = static_cast<WebFlowCredentials *>(account->credentials());
        // The spy exists before the fetch starts, so a quick answer cannot be missed.
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QVERIFY(fetched.wait(10000));
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->password(), QStringLiteral("app-secret"));
        QCOMPARE(credentials->clientCertificate(), certs.clientCertificate);
        QVERIFY(!credentials->clientKey().isNull());
        QCOMPARE(credentials->caCertificates(), QList<QSslCertificate>{certs.ca});

        credentials->forgetSensitiveData();
        QTRY_VERIFY_WITH_TIMEOUT(!passwordStored(), 10000);
    }

    // Saving every account with its credentials (as setting up one more account does) must not
    // replace the stored password of an account whose credentials were never read.
    void persistBeforeFetchKeepsStoredPassword()
    {
        const AccountPtr writer = makeAccount(new WebFlowCredentials(QStringLiteral("user1"), QStringLiteral("app-secret")));
        writer->credentials()->persist();
        QTRY_VERIFY_WITH_TIMEOUT(passwordStored(), 10000);

        const AccountPtr loaded = makeAccount(new WebFlowCredentials);
        auto unread = static_cast<WebFlowCredentials *>(loaded->credentials());
        QSignalSpy written(unread, &WebFlowCredentials::passwordWritten);
        unread->persist();
        // The wait is meant to run out: a write within this second would emit the signal and fail
        // the test.
        QVERIFY(!written.wait(1000));

        QCOMPARE(storedPassword(), QStringLiteral("app-secret"));
        // Takes the entry away again, as nothing in this test signs out.
        KeychainJob remove(KeychainJob::Delete, Theme::instance()->appName(), passwordEntry);
        QVERIFY(remove.exec());
    }
};

QTEST_GUILESS_MAIN(TestWebFlowKeychain)
#include "testwebflowkeychain.moc"
