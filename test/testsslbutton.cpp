// SPDX-License-Identifier: GPL-2.0-or-later
// The lock button of the account page: icon and tooltip for plain and encrypted connections, hidden
// while disconnected, and the menu with the session and one submenu per certificate, root first.
#include "abstractsslerrorhandler.h"
#include "account.h"
#include "accountstate.h"
#include "checkserverjob.h"
#include "netfixture.h"
#include "screenshot.h"
#include "sslbutton.h"
#include "testcertificates.h"
#include "testserver.h"

#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QWidgetAction>

using namespace SKV;
using namespace SKV::Test;

namespace {

// Feeds an SslButton with account states and reads back its visibility, tooltip, icon and menu.
// The menu is filled when it is about to show, so the tests emit that signal and then read the
// actions without opening it. For the encrypted case a check request to a local TLS server first
// gives the account its session cipher, with this handler accepting whatever errors the generated
// certificates raise. The certificate chain is then replaced by a fixed one, and the state is
// passed to the button by hand.
class AcceptingSslErrorHandler : public AbstractSslErrorHandler
{
public:
    // Saying yes lets the handshake go on. The certificate list is left untouched, so accepting
    // here approves nothing for the account.
    bool handleErrors(QList<QSslError>, const QSslConfiguration &, QList<QSslCertificate> *, AccountPtr) override { return true; }
};

// A submenu appears in its parent's actions under its title, so the certificate submenus are part
// of this list too.
QStringList menuTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << action->text();
    return texts;
}

// The details are a label inside the first action of the submenu. An empty menu, another kind of
// action or another widget gives an empty string, because value(0) and the casts yield null
// instead of failing.
QString detailsOf(QMenu *certMenu)
{
    auto *action = qobject_cast<QWidgetAction *>(certMenu->actions().value(0));
    auto *label = action ? qobject_cast<QLabel *>(action->defaultWidget()) : nullptr;
    return label ? label->text() : QString();
}

// A subject can hold several common names, hence a list. The expected menu titles are built with
// this joined form.
QString commonName(const QSslCertificate &cert)
{
    return cert.subjectInfo(QSslCertificate::CommonName).join(QLatin1Char(';'));
}

} // namespace

class TestSslButton : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void plainConnection()
    {
        TestServer server;
        QVERIFY(startServer(server));
        AccountPtr account = makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
        // No check request runs in this test, so the version and the HTTP/2 flag that the first
        // two menu lines show are set by hand.
        account->setServerVersion(QStringLiteral("28.0.1"));
        account->setHttp2Supported(true);
        AccountState state(account);
        SslButton button;

        state.setState(AccountState::Disconnected);
        button.updateAccountState(&state);
        QVERIFY(button.isHidden());
        // Even when asked to show, the menu stays empty while the account is disconnected.
        button.menu()->aboutToShow();
        QVERIFY(button.menu()->actions().isEmpty());

        state.setState(AccountState::Connected);
        button.updateAccountState(&state);
        QVERIFY(!button.isHidden());
        QCOMPARE(button.toolTip(), QStringLiteral("This connection is NOT secure as it is not encrypted.\n"));
        // Icons can't be compared directly, so both are drawn at 16 pixels and their images
        // compared.
        QCOMPARE(button.icon().pixmap(16).toImage(), QIcon(QStringLiteral(":/client/theme/lock-http.svg")).pixmap(16).toImage());
        Q_EMIT button.menu()->aboutToShow();
        QCOMPARE(menuTexts(button.menu()), (QStringList{QStringLiteral("Server version: 28.0.1"), QStringLiteral("HTTP/2"),
                                                        QStringLiteral("The connection is not secure")}));
        // The version line is there to be read, not clicked.
        QVERIFY(!button.menu()->actions().first()->isEnabled());

        // Disconnecting hides the button; reconnecting shows it again.
        state.setState(AccountState::NetworkError);
        button.updateAccountState(&state);
        QVERIFY(button.isHidden());
        // A null state is allowed and counts as no connection.
        button.updateAccountState(nullptr);
        QVERIFY(button.isHidden());
    }

    void encryptedConnection()
    {
        QString error;
        const TestCertificates certificates = TestCertificates::generate(&error);
        QVERIFY2(certificates.isValid(), qPrintable(error));
        TestServer server;
        server.setTls(certificates);
        QVERIFY(startServer(server));
        AccountPtr account = makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
        // Has to be in place before the request starts: the certificates are made on the spot, so
        // the handshake raises errors that someone must accept.
        account->setSslErrorHandler(new AcceptingSslErrorHandler);
        auto *job = new CheckServerJob(account);
        // The spy is connected before the job starts, so the signal can't slip by.
        QSignalSpy found(job, &CheckServerJob::instanceFound);
        job->start();
        QTRY_COMPARE_WITH_TIMEOUT(found.count(), 1, 5000);
        // The cipher comes from the real handshake, and the tooltip and the session line of the
        // menu are checked against it.
        QVERIFY(!account->_sessionCipher.isNull());
        // A fixed chain, server first, so the menu shows both certificates in a known order.
        account->_peerCertificateChain = {certificates.serverCertificate, certificates.ca};
        // Approving the server certificate but not the CA lets the checks below tell the two
        // submenus apart by the approval note.
        account->setApprovedCerts({certificates.serverCertificate});

        AccountState state(account);
        state.setState(AccountState::Connected);
        SslButton button;
        button.updateAccountState(&state);
        const QSslCipher cipher = account->_sessionCipher;
        QCOMPARE(button.toolTip(), QStringLiteral("This connection is encrypted using %1 bit %2.\n").arg(cipher.usedBits()).arg(cipher.name()));

        Q_EMIT button.menu()->aboutToShow();
        const QStringList texts = menuTexts(button.menu());
        // The certificates follow this heading. An index of 0 would mean that nothing about the
        // session stands before it, and -1 that the heading isn't there.
        const int info = texts.indexOf(QStringLiteral("Certificate information:"));
        QVERIFY2(info > 0, qPrintable(texts.join(QLatin1Char('|'))));
        QVERIFY(texts.contains(QStringList{cipher.protocolString(), cipher.authenticationMethod(), cipher.keyExchangeMethod(),
                                           cipher.encryptionMethod()}.join(QStringLiteral(", "))));
        // The chain was given server first and is listed root first. The root is marked as
        // self-signed, and the certificate it issued is indented with an arrow.
        QCOMPARE(texts.mid(info + 1),
                 (QStringList{QStringLiteral("%1 (self-signed)").arg(commonName(certificates.ca)),
                              QStringLiteral("  \u21aa %1").arg(commonName(certificates.serverCertificate))}));

        // The comparison above has proved that exactly two entries follow the heading, so both
        // indexes are in range; menu() is null for an entry that isn't a submenu.
        QMenu *root = button.menu()->actions().at(info + 1)->menu();
        QMenu *leaf = button.menu()->actions().at(info + 2)->menu();
        QVERIFY(root && leaf);
        QVERIFY(!detailsOf(root).contains(QStringLiteral("manually approved")));
        const QString leafDetails = detailsOf(leaf);
        QVERIFY(leafDetails.contains(QStringLiteral("<p><b>Note:</b> This certificate was manually approved</p>")));
        QVERIFY(leafDetails.contains(QStringLiteral("<h3>Fingerprints</h3>")));
        // Rows without a value are left out.
        QVERIFY(!leafDetails.contains(QStringLiteral("State/Province:")));

        button.show();
        // Only the picture needs the menus open. popup() returns at once, where exec() would block
        // until someone closed the menu.
        button.menu()->popup(button.mapToGlobal(QPoint(0, button.height())));
        leaf->popup(button.menu()->geometry().topRight());
        QVERIFY(saveScreenshot(leaf, QStringLiteral("ssl-button-menu")));
    }
};

QTEST_MAIN(TestSslButton)
#include "testsslbutton.moc"
