// SPDX-License-Identifier: GPL-2.0-or-later
#include "memorykeychain.h"
#include "netfixture.h"
#include "directeditor.h"
#include "theme.h"

#include <QJsonArray>
#include <QMimeDatabase>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// Checks the account calls that reach a keychain or a server: storing, reading and deleting the
// app password, revoking the app token, and fetching the direct editors. Each test builds its own
// server and account, so no state is shared between them. The calls return before their work is
// done; results come as a signal, a keychain value or changed capabilities, and the tests wait for
// these. Where nothing may happen, they handle pending events once and then look for traces.
const QString appPasswordPath = QStringLiteral("/ocs/v2.php/core/apppassword");
}

class TestAccountServices : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void appPasswordIsWrittenOnceUntilDeleted()
    {
        MemoryKeychain keychain;
        TestServer server;
        QVERIFY(startServer(server));
        AccountPtr account = makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
        // The id is the last part of the keychain key, after the user with its suffix and the
        // server address. An account without an id writes nothing, as withoutIdNothingIsWritten
        // shows.
        account->setProperty("id", QStringLiteral("0"));
        const QString service = Theme::instance()->appName();
        const QString key = QStringLiteral("alice_app-password:%1/:0").arg(server.url().toString());
        const auto writes = [&keychain] {
            int n = 0;
            for (const auto &call : keychain.calls())
                n += call.operation == KeychainJob::Write ? 1 : 0;
            return n;
        };

        account->writeAppPasswordOnce(QStringLiteral("app-1"));
        // Every finished request asks again, also while the first write is on its way.
        account->writeAppPasswordOnce(QStringLiteral("app-1"));
        QTRY_COMPARE(keychain.value(service, key), QByteArray("app-1"));
        // Neither a different password nor an empty one is taken while one is stored. The pending
        // events are handled before counting, so a write that was merely queued would be found
        // too.
        account->writeAppPasswordOnce(QStringLiteral("app-2"));
        account->writeAppPasswordOnce(QString());
        QCoreApplication::processEvents();
        QCOMPARE(writes(), 1);

        QSignalSpy retrieved(account.data(), &Account::appPasswordRetrieved);
        account->retrieveAppPassword();
        QTRY_COMPARE(retrieved.count(), 1);
        QCOMPARE(retrieved.at(0).at(0).toString(), QStringLiteral("app-1"));

        // Deleting also lifts the block on writing, so the password refused above is now stored.
        account->deleteAppPassword();
        QTRY_VERIFY(!keychain.contains(service, key));
        account->writeAppPasswordOnce(QStringLiteral("app-2"));
        QTRY_COMPARE(keychain.value(service, key), QByteArray("app-2"));

        // A failed read still answers, with an empty text.
        keychain.scriptError(KeychainJob::Read, KeychainJob::AccessDenied);
        account->retrieveAppPassword();
        QTRY_COMPARE(retrieved.count(), 2);
        QCOMPARE(retrieved.at(1).at(0).toString(), QString());
    }

    void withoutIdNothingIsWritten()
    {
        MemoryKeychain keychain;
        TestServer server;
        QVERIFY(startServer(server));
        AccountPtr account = makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
        account->writeAppPasswordOnce(QStringLiteral("app-1"));
        QCoreApplication::processEvents();
        QVERIFY(keychain.calls().isEmpty());
    }

    void appTokenRevocationReportsTheOutcome_data()
    {
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<bool>("success");
        QTest::addColumn<int>("status");
        QTest::newRow("revoked") << 0 << true << 200;
        QTest::newRow("refused") << 403 << false << 403;
        QTest::newRow("server error") << 500 << false << 500;
    }

    void appTokenRevocationReportsTheOutcome()
    {
        QFETCH(int, faultStatus);
        TestServer server;
        QVERIFY(startServer(server));
        server.addAppPassword(QStringLiteral("alice"), QStringLiteral("app-token"));
        // A fault status of 0 means that none is set and the server handles the revocation itself,
        // which gives the 200 of the first row.
        if (faultStatus) {
            ServerFault fault;
            fault.method = "DELETE";
            fault.path = appPasswordPath;
            fault.status = faultStatus;
            server.addFault(fault);
        }
        AccountPtr account = makeAccount(server, QStringLiteral("alice"), QStringLiteral("app-token"));
        QSignalSpy deleted(account.data(), &Account::appTokenDeleted);

        account->deleteAppToken();

        QTRY_COMPARE(deleted.count(), 1);
        QTEST(deleted.at(0).at(0).toBool(), "success");
        QTEST(deleted.at(0).at(1).toInt(), "status");
        // The server is asked too, not just the signal: a refused revocation leaves the token
        // valid, a successful one makes the login fail.
        QCOMPARE(server.checkPassword(QStringLiteral("alice"), QStringLiteral("app-token")), faultStatus != 0);
    }

    // Removing an account revokes its token and drops it; the running request keeps it alive
    // until its answer, then the account goes.
    void removedAccountGoesAfterTheRevocation()
    {
        TestServer server;
        QVERIFY(startServer(server));
        // Turns null when the account is destroyed, without keeping it alive. The block below
        // drops the test's own reference while the request is still running.
        QPointer<Account> alive;
        {
            AccountPtr account = makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
            alive = account.data();
            account->deleteAppToken();
        }
        QVERIFY(alive);
        QTRY_VERIFY(alive.isNull());
    }

    void directEditorsJoinTheCapabilities()
    {
        TestServer server;
        QVERIFY(startServer(server));
        const QJsonObject editor{{QStringLiteral("id"), QStringLiteral("text")}, {QStringLiteral("name"), QStringLiteral("Text")},
            {QStringLiteral("mimetypes"), QJsonArray{QStringLiteral("text/markdown")}},
            {QStringLiteral("optionalMimetypes"), QJsonArray{QStringLiteral("text/plain")}}};
        // Has no name, so it must not become an editor; its type text/csv is used for nothing else
        // here, and the last check looks for it.
        const QJsonObject nameless{{QStringLiteral("id"), QStringLiteral("x")}, {QStringLiteral("mimetypes"), QJsonArray{QStringLiteral("text/csv")}}};
        server.directEditing() = QJsonObject{{QStringLiteral("editors"), QJsonObject{{QStringLiteral("text"), editor}, {QStringLiteral("x"), nameless}}}};
        AccountPtr account = makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
        const QString path = QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing");

        // An empty etag means that there is nothing to fetch, so no request may arrive. With an
        // etag the same call goes to the account's server, although the URL passed names another
        // host.
        account->fetchDirectEditors(QUrl(QStringLiteral("https://cloud.example/direct")), QString());
        QCoreApplication::processEvents();
        QVERIFY(server.requests("GET", path).isEmpty());

        account->fetchDirectEditors(QUrl(QStringLiteral("https://cloud.example/direct")), QStringLiteral("etag"));
        const QMimeDatabase mimeDb;
        QTRY_VERIFY(account->capabilities().getDirectEditorForMimetype(mimeDb.mimeTypeForName(QStringLiteral("text/markdown"))));
        QVERIFY(account->capabilities().getDirectEditorForOptionalMimetype(mimeDb.mimeTypeForName(QStringLiteral("text/plain"))));
        QVERIFY(!account->capabilities().getDirectEditorForMimetype(mimeDb.mimeTypeForName(QStringLiteral("text/csv"))));
    }
};

QTEST_GUILESS_MAIN(TestAccountServices)
#include "testaccountservices.moc"
