// SPDX-License-Identifier: GPL-2.0-or-later
// The untrusted-certificate dialog and the handler every created account owns: what the
// dialog lists, when it asks, and what the account keeps of the answer.
#include "account.h"
#include "accountfixture.h"
#include "accountmanager.h"
#include "creds/webflowcredentials.h"
#include "screenshot.h"
#include "scriptedprompt.h"
#include "sslerrordialog.h"
#include "testserver.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QNetworkReply>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QtTest>

using namespace SKV;
using namespace SKV::Test;

namespace {

// Tests the certificate dialog in two ways: with hand-made errors given straight to the dialog or
// its handler, and with requests to a local TLS server that go through the account. A
// ScriptedPrompt answers the dialogs registered under this name from a callback and records each
// one asked, so the tests can count questions as well as check results. Certificates the user
// trusts travel from the handler through an output list to the account, which keeps them as
// approved. All tests share one set of certificates, generated before the first of them.
const QString promptName = QStringLiteral("untrusted-certificate");

// Found by object name, as are the button box and the text view below, so these names must match
// those the dialog gives its widgets.
QCheckBox *trustBox(QDialog &dialog)
{
    return dialog.findChild<QCheckBox *>(QStringLiteral("_cbTrustConnect"));
}

QPushButton *okButton(QDialog &dialog)
{
    return dialog.findChild<QDialogButtonBox *>(QStringLiteral("_dialogButtonBox"))->button(QDialogButtonBox::Ok);
}

// The plain text is what the user reads, without markup. Separator lines don't show up in it, so
// the handler test counts them in the HTML.
QString shownText(QDialog &dialog)
{
    return dialog.findChild<QTextBrowser *>(QStringLiteral("_tbErrors"))->toPlainText();
}

// Ticks the box and presses OK.
bool trust(QDialog &dialog)
{
    // The box must come first: OK is disabled until it is ticked, and a click on a disabled button
    // does nothing.
    trustBox(dialog)->click();
    okButton(dialog)->click();
    // Tells the prompt that the dialog has been answered; a callback that returns false is called
    // again later.
    return true;
}

} // namespace

class TestSslErrorDialog : public QObject
{
    Q_OBJECT

    TestCertificates _certs;

    // Takes the account from the manager, so that it comes with the handler every created account
    // has. Tests without a server pass any address, as nothing connects to it.
    AccountPtr makeAccount(const QUrl &url)
    {
        AccountPtr account = AccountManager::createAccount();
        account->setUrl(url);
        account->setCredentials(new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        return account;
    }

    // A raw request gives the test the reply itself, so the network error can be compared without
    // a job in between.
    static QNetworkReply *get(const AccountPtr &account, const TestServer &server)
    {
        return account->sendRawRequest("GET", server.url().resolved(QUrl(AccountPaths::status)));
    }

    // A reply that has already finished won't emit its signal again, and waiting for it would use
    // up the full five seconds. The deferred delete leaves the reply valid for reading its error.
    static QNetworkReply::NetworkError finish(QNetworkReply *reply)
    {
        if (!reply->isFinished()) {
            QSignalSpy finished(reply, &QNetworkReply::finished);
            finished.wait(5000);
        }
        reply->deleteLater();
        return reply->error();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        _certs = TestCertificates::generate(&error);
        // When this check fails, Qt Test runs none of the tests, so they can rely on valid
        // certificates.
        QVERIFY2(_certs.isValid(), qPrintable(error));
    }

    // What one call of the handler shows and answers, by the errors it gets.
    void handlerTable_data()
    {
        QTest::addColumn<QVector<int>>("errorCerts"); // per error: 0 server, 1 CA, 2 client, -1 none
        QTest::addColumn<bool>("approveServer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<int>("certBlocks");
        QTest::addColumn<int>("rules");
        QTest::addColumn<bool>("additional");
        QTest::addColumn<int>("returned"); // certificates handed to the account on trust

        // Both errors belong to an approved certificate, so there is no question, and nothing is
        // handed back because the account has it already.
        QTest::newRow("all approved") << QVector<int>{0, 0} << true << false << 0 << 0 << false << 0;
        // Errors are grouped by certificate: two errors on the same one make one block and hand
        // back one certificate.
        QTest::newRow("one certificate, two errors") << QVector<int>{0, 0} << false << true << 1 << 0 << false << 1;
        // Separator lines belong to the case of several blocks: one block has none, two blocks
        // have two.
        QTest::newRow("two certificates") << QVector<int>{0, 1} << false << true << 2 << 2 << false << 2;
        // The approved server certificate drops out, which leaves one block and one returned
        // certificate, that of the client.
        QTest::newRow("approved and unknown") << QVector<int>{0, 2} << true << true << 1 << 0 << false << 1;
        // An error that names no certificate still needs the user's answer. It is listed under the
        // additional errors, and trusting it hands nothing to the account.
        QTest::newRow("error without certificate") << QVector<int>{-1} << false << true << 0 << 0 << true << 0;
    }

    void handlerTable()
    {
        QFETCH(QVector<int>, errorCerts);
        QFETCH(bool, approveServer);
        QFETCH(bool, asked);
        QFETCH(int, certBlocks);
        QFETCH(int, rules);
        QFETCH(bool, additional);
        QFETCH(int, returned);

        const QList<QSslCertificate> known{_certs.serverCertificate, _certs.ca, _certs.clientCertificate};
        QList<QSslError> errors;
        // The kinds alternate by position, so two errors on one certificate have different texts:
        // for {0, 0} the first is self-signed, the second a host name mismatch.
        const QList<QSslError::SslError> kinds{QSslError::SelfSignedCertificate, QSslError::HostNameMismatch};
        for (int i = 0; i < errorCerts.size(); ++i) {
            const QSslError::SslError kind = kinds.at(i % 2);
            // For -1 the error is built without a certificate, and its certificate() is then null.
            errors << (errorCerts.at(i) < 0 ? QSslError(kind) : QSslError(kind, known.at(errorCerts.at(i))));
        }

        AccountPtr account = makeAccount(QUrl(QStringLiteral("https://127.0.0.1:8443/cloud")));
        if (approveServer)
            account->setApprovedCerts({_certs.serverCertificate});

        ScriptedPrompt prompt;
        QString html;
        QString text;
        // The texts are copied while the dialog is open, as the handler's dialog can't be reached
        // once the call has returned. In a row without a question they stay empty.
        prompt.answerDialog(promptName, [&](QDialog &dialog) {
            html = dialog.findChild<QTextBrowser *>(QStringLiteral("_tbErrors"))->toHtml();
            text = shownText(dialog);
            return trust(dialog);
        });

        SslDialogErrorHandler handler;
        QList<QSslCertificate> certs;
        // The answer is yes in every row: either all certificates were approved beforehand, or the
        // scripted user trusts them.
        QVERIFY(handler.handleErrors(errors, QSslConfiguration(), &certs, account));
        QCOMPARE(prompt.asked().size(), asked ? 1 : 0);
        QCOMPARE(certs.size(), returned);
        // Holds for two reasons: certificates approved earlier must not come back in the list, and
        // the handler must not approve new ones itself, since that is left to the account.
        for (const QSslCertificate &cert : qAsConst(certs))
            QVERIFY(!account->approvedCerts().contains(cert));
        // The checks below read the dialog's text, which exists only when it was shown.
        if (!asked)
            return;

        QVERIFY(text.contains(QStringLiteral("Cannot connect securely to 127.0.0.1:")));
        QCOMPARE(text.count(QStringLiteral("with Certificate ")), certBlocks);
        // The tag is matched without its end, because Qt may write attributes into it.
        QCOMPARE(html.count(QStringLiteral("<hr")), rules);
        QCOMPARE(text.contains(QStringLiteral("Additional errors:")), additional);
        for (const QSslError &error : qAsConst(errors)) {
            // Errors of approved certificates are left out of the dialog, so their texts aren't
            // required. An error without a certificate must appear whatever is approved.
            if (!account->approvedCerts().contains(error.certificate()) || error.certificate().isNull())
                QVERIFY2(text.contains(error.errorString()), qPrintable(error.errorString()));
        }
    }

    void certificateBlock()
    {
        AccountPtr account = makeAccount(QUrl(QStringLiteral("https://127.0.0.1:8443/")));
        SslErrorDialog dialog(account);
        // Besides reporting that something is still unknown, this call fills the text view, so it
        // has to come before the text is read.
        QVERIFY(!dialog.checkFailingCertsKnown({QSslError(QSslError::SelfSignedCertificate, _certs.serverCertificate)}));
        const QString text = shownText(dialog);

        // Whole lines of 16 pairs under their label: no line breaks inside a pair.
        const auto hexLines = [](QCryptographicHash::Algorithm algorithm, const QSslCertificate &cert) {
            const QByteArray hex = cert.digest(algorithm).toHex();
            QStringList lines;
            // 32 hex digits are 16 bytes, one line of 16 pairs. SHA-256 has 64 digits and gives
            // two lines, SHA-512 has 128 and gives four. Colons stand between the pairs of a line,
            // not at its end.
            for (int line = 0; line < hex.size(); line += 32) {
                QStringList pairs;
                for (int i = line; i < qMin(line + 32, hex.size()); i += 2)
                    pairs << QString::fromLatin1(hex.mid(i, 2));
                lines << pairs.join(QLatin1Char(':'));
            }
            return lines.join(QLatin1Char('\n'));
        };
        QVERIFY(text.contains(QStringLiteral("Fingerprint (SHA-256):\n") + hexLines(QCryptographicHash::Sha256, _certs.serverCertificate)));
        QVERIFY(text.contains(QStringLiteral("Fingerprint (SHA-512):\n") + hexLines(QCryptographicHash::Sha512, _certs.serverCertificate)));
        QVERIFY(!text.contains(QStringLiteral("SHA1"))); // made today
        // The test certificates name no organisation, unit or country.
        QCOMPARE(text.count(QStringLiteral("<not specified>")), 3);
        QVERIFY(text.contains(QStringLiteral("Issuer: ")));
    }

    void okFollowsTheCheckBox()
    {
        AccountPtr account = makeAccount(QUrl(QStringLiteral("https://127.0.0.1:8443/")));
        SslErrorDialog dialog(account);
        // The dialog is filled but not run modally, so the test can click its widgets directly and
        // look at the state after each click.
        QVERIFY(!dialog.checkFailingCertsKnown({QSslError(QSslError::SelfSignedCertificate, _certs.serverCertificate)}));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Untrusted Certificate"));
        QVERIFY(trustBox(dialog)->isEnabled());
        QVERIFY(!okButton(dialog)->isEnabled());
        QVERIFY(saveScreenshot(&dialog, promptName));
        // Sized to its text: nothing to scroll, unless the screen is too small for it.
        dialog.show();
        // The window gets its final size when it is shown, so the scroll range is read after that
        // and not before.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const int scroll = dialog.findChild<QTextBrowser *>(QStringLiteral("_tbErrors"))->verticalScrollBar()->maximum();
        const int screenHeight = QGuiApplication::primaryScreen()->availableGeometry().height();
        // A dialog held back by the screen may scroll, provided it uses nine tenths of the
        // available height. On 1080 pixels that is 972, less one for rounding.
        QVERIFY2(scroll == 0 || dialog.height() >= screenHeight * 9 / 10 - 1, qPrintable(QString::number(scroll)));
        dialog.hide();

        // The first click ticks the box and the second clears it. OK and trustConnection() must
        // follow both ways, so an answer taken back doesn't linger.
        trustBox(dialog)->click();
        QVERIFY(okButton(dialog)->isEnabled());
        QVERIFY(dialog.trustConnection());
        trustBox(dialog)->click();
        QVERIFY(!okButton(dialog)->isEnabled());
        QVERIFY(!dialog.trustConnection());
    }

    // Over TLS: the account asks its handler, keeps trusted certificates and refuses rejected
    // ones without asking again.
    void accountKeepsTheAnswer()
    {
        TestServer server;
        server.setTls(_certs);
        QVERIFY(server.start());
        AccountPtr account = makeAccount(server.url());

        ScriptedPrompt prompt;
        // The first answer is a refusal. It must end the handshake with an error and be remembered
        // by the account.
        prompt.answerDialog(promptName, [](QDialog &dialog) {
            dialog.reject();
            return true;
        });
        QCOMPARE(finish(get(account, server)), QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(prompt.asked(), QStringList{promptName});
        // Dropping the access manager forces a new connection, so the handshake meets the same
        // certificate again. The request must then fail by the remembered refusal, without a
        // second question.
        account->clearQNAMCache();
        QCOMPARE(finish(get(account, server)), QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(prompt.asked().size(), 1); // rejected: not asked again

        // Forgets the refusal; without this the account would go on refusing and the trusting
        // answer below would not be asked for.
        account->resetRejectedCertificates();
        account->clearQNAMCache();
        prompt.answerDialog(promptName, trust);
        // The request that raised the question goes through itself: the answer reaches the waiting
        // handshake, and no second try is needed.
        QCOMPARE(finish(get(account, server)), QNetworkReply::NoError);
        QCOMPARE(prompt.asked().size(), 2);
        QVERIFY(account->approvedCerts().contains(_certs.ca)); // the self-signed root is what fails

        // A new connection again, as a kept-alive one would pass without a handshake and prove
        // nothing. The account must now accept the certificate from its own approved list, with
        // the count of questions still at two.
        account->clearQNAMCache();
        QCOMPARE(finish(get(account, server)), QNetworkReply::NoError);
        QCOMPARE(prompt.asked().size(), 2);
    }

    // While the dialog is open, a second request meeting the same certificate waits for its
    // answer instead of opening another dialog. (One access manager delivers its TLS errors
    // one at a time; a second one, after the credentials changed, can meet them meanwhile.)
    void oneDialogPerCertificateSet()
    {
        AccountPtr account = makeAccount(QUrl(QStringLiteral("https://127.0.0.1:8443/")));
        const QList<QSslError> errors{QSslError(QSslError::SelfSignedCertificate, _certs.ca)};
        SslDialogErrorHandler handler;

        ScriptedPrompt prompt;
        // Stays at -1 until the dialog is first seen, so the second request is started once even
        // though the callback runs several times.
        int dialogLevel = -1;
        bool secondAnswered = false;
        bool secondTrusted = false;
        QList<QSslCertificate> secondCerts;
        prompt.answerDialog(promptName, [&](QDialog &dialog) {
            if (dialogLevel < 0) {
                // Notes how deeply event loops are nested while the dialog alone is waiting, as
                // the mark to compare later calls with.
                dialogLevel = QThread::currentThread()->loopLevel();
                // The timer fires inside the dialog's event loop, so the second request arrives
                // while the first question is still open.
                QTimer::singleShot(0, &dialog, [&] {
                    // Doesn't return until the first question has been answered, because it waits
                    // in an event loop of its own.
                    secondTrusted = handler.handleErrors(errors, QSslConfiguration(), &secondCerts, account);
                    secondAnswered = true;
                });
            }
            // The second request waits in its own event loop, nested in the dialog's.
            if (QThread::currentThread()->loopLevel() <= dialogLevel)
                return false;
            // Reached when a deeper loop is running. If the dialog was first seen at level 2,
            // calls at level 2 put the answer off, and the one at level 3 gives it, which ends
            // both waits.
            return trust(dialog);
        });

        QList<QSslCertificate> certs;
        // Blocks until the dialog is answered; the whole exchange scripted above takes place
        // within this call.
        QVERIFY(handler.handleErrors(errors, QSslConfiguration(), &certs, account));
        QTRY_VERIFY(secondAnswered);
        QVERIFY(secondTrusted);
        // Two requests were answered, yet the dialog was shown once.
        QCOMPARE(prompt.asked(), QStringList{promptName});
        QCOMPARE(certs, QList<QSslCertificate>{_certs.ca});
        QVERIFY(secondCerts.isEmpty()); // the first answer hands the certificate to the account once
    }

    void withoutCertificateListNothingIsTrusted()
    {
        SslDialogErrorHandler handler;
        // With a null list there is nowhere to put a trusted certificate, so the handler must
        // refuse. No answer is scripted, as the refusal has to come without a dialog.
        QVERIFY(!handler.handleErrors({QSslError(QSslError::SelfSignedCertificate, _certs.serverCertificate)},
                                      QSslConfiguration(), nullptr, makeAccount(QUrl(QStringLiteral("https://127.0.0.1/")))));
    }
};

QTEST_MAIN(TestSslErrorDialog)
#include "testsslerrordialog.moc"
