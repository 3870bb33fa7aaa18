// SPDX-License-Identifier: GPL-2.0-or-later
#include "sslerrordialog.h"
#include "ui_sslerrordialog.h"

#include "account.h"
#include "theme.h"
#include "userprompt.h"
#include "utility.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QTextBrowser>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTextDocument>

#include <algorithm>

namespace SKV {

// Asks the user whether to accept certificates that failed verification, and reports the accepted
// ones to the caller. handleErrors creates a dialog for the request, lets checkFailingCertsKnown
// sort the errors against the account's approved certificates, and runs the dialog if something is
// left to ask. The unknown certificates are also the key by which overlapping requests find one
// another in _open. The text is HTML put together by checkFailingCertsKnown and certDiv, styled by
// styleSheet and measured by fitToContent. trustConnection turns the tick box into the answer once
// the dialog has finished.
Q_LOGGING_CATEGORY(lcSslErrorDialog, "corvane.gui.sslerrordialog", QtInfoMsg)

namespace Utility {
// Subject and issuer fields may hold several values.
static QString escape(const QStringList &values)
{
    // Joined first and escaped afterwards, through the single-string overload, so that markup
    // characters inside the fields show up as text.
    return escape(values.join(QLatin1Char(';')));
}
} // namespace Utility

namespace {

const QString promptNameC = QStringLiteral("untrusted-certificate");
// SHA-1's 20 bytes take a line of 16 and one of 4, SHA-256's 32 bytes two full lines, SHA-512's 64
// bytes four.
constexpr int fingerprintBytesPerLine = 16;
constexpr int minimumTextWidth = 480;

// Order does not matter. Equal length plus containment one way is enough because
// checkFailingCertsKnown collects a certificate once; with duplicates, the list A, A would match
// A, B.
bool sameCertificates(const QList<QSslCertificate> &a, const QList<QSslCertificate> &b)
{
    return a.size() == b.size() && std::all_of(a.cbegin(), a.cend(), [&b](const QSslCertificate &c) { return b.contains(c); });
}

} // namespace

// State of one prompt, shared by the asking call, _open and the handler of the finished signal.
// The dialog itself lives on the stack of handleErrors, hence the QPointer.
struct SslDialogErrorHandler::OpenQuestion
{
    QList<QSslCertificate> certificates;
    QPointer<SslErrorDialog> dialog;
    // Stays false if the dialog goes away without finishing, which a waiting request takes as a
    // refusal.
    bool answered = false;
    bool trusted = false;
};

SslDialogErrorHandler::SslDialogErrorHandler() = default;
SslDialogErrorHandler::~SslDialogErrorHandler() = default;

// Returns true when the connection may go on, with the certificates to approve in *certs. On a
// refusal, or after waiting for another call's answer, *certs is left untouched. The call blocks
// while the question is open, but events are still processed, so it can be entered again before it
// returns.
bool SslDialogErrorHandler::handleErrors(QList<QSslError> errors, const QSslConfiguration &conf,
                                         QList<QSslCertificate> *certs, AccountPtr account)
{
    Q_UNUSED(conf)
    if (!certs) {
        qCCritical(lcSslErrorDialog) << "Certs parameter required but is NULL!";
        return false;
    }

    SslErrorDialog dialog(account);
    // The list handed over in this branch is empty: an unknown certificate would have made the
    // check return false.
    if (dialog.checkFailingCertsKnown(errors)) {
        *certs = dialog.unknownCerts();
        return true;
    }

    // The prompt runs an event loop: another request of this account can meet the same
    // certificates meanwhile. It waits for the open dialog's answer; the first caller hands
    // the certificates to the account, so this one returns none.
    for (const auto &open : qAsConst(_open)) {
        if (!sameCertificates(open->certificates, dialog.unknownCerts()))
            continue;
        // An answered question can still be listed, because the asking call removes it after
        // execDialog has returned. Its finished signal has passed by then, and a loop started here
        // would wait for it in vain.
        if (!open->answered && open->dialog) {
            QEventLoop loop;
            QObject::connect(open->dialog.data(), &QDialog::finished, &loop, &QEventLoop::quit);
            // Second way out of the loop: a dialog destroyed without finishing emits no finished
            // signal.
            QObject::connect(open->dialog.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return open->answered && open->trusted;
    }

    auto question = std::make_shared<OpenQuestion>();
    question->certificates = dialog.unknownCerts();
    question->dialog = &dialog;
    // Connected before any waiter, so the answer is there when the waiters wake up.
    QObject::connect(&dialog, &QDialog::finished, &dialog, [question, &dialog](int result) {
        question->answered = true;
        // Closing with OK and a ticked box must come together; the box is read here while the
        // dialog still exists.
        question->trusted = result == QDialog::Accepted && dialog.trustConnection();
    });
    // Listed before the dialog runs and removed after it: a request arriving during the prompt
    // finds the question, a later one is checked anew.
    _open.append(question);
    UserPrompt::instance()->execDialog(dialog, promptNameC);
    _open.removeOne(question);

    if (!question->trusted)
        return false;
    *certs = dialog.unknownCerts();
    return true;
}

SslErrorDialog::SslErrorDialog(AccountPtr account, QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui_SslErrorDialog)
    , _account(std::move(account))
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    _ui->setupUi(this);
    setWindowTitle(tr("Untrusted Certificate"));
    QPushButton *okButton = _ui->_dialogButtonBox->button(QDialogButtonBox::Ok);
    // Where the theme forbids such connections the box cannot be ticked, and OK, which starts
    // disabled and waits for a click on the box, stays out of reach.
    _ui->_cbTrustConnect->setEnabled(!Theme::instance()->forbidBadSSL());
    if (okButton) {
        okButton->setEnabled(false);
        okButton->setDefault(true);
        // OK is usable exactly while the box is ticked.
        connect(_ui->_cbTrustConnect, &QAbstractButton::clicked, okButton, &QWidget::setEnabled);
        connect(okButton, &QAbstractButton::clicked, this, &QDialog::accept);
        connect(_ui->_dialogButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    }
}

SslErrorDialog::~SslErrorDialog()
{
    // The widgets are children of the dialog and go with it; this frees the object that holds the
    // pointers to them.
    delete _ui;
}

QString SslErrorDialog::styleSheet() const
{
    // The selectors are ids written by checkFailingCertsKnown and certDiv; an id renamed there
    // loses its style unless it is renamed here too.
    return QStringLiteral("#cert {margin-left: 5px;} "
                          "#ca_error { color:#a00011; margin-left:5px; margin-right:5px; }"
                          "#ca_error p { margin-top: 2px; margin-bottom:2px; }"
                          "#ccert { margin-left: 5px; }"
                          "#issuer { margin-left: 5px; }"
                          "tt { font-size: small; }");
}

// Sorts the errors first, then lays them out. Say certificate A is unapproved and the errors are
// "A expired", "A self-signed" and one without a certificate: A is collected once, the third error
// goes to the additional ones, and the layout lists both of A's errors above its details.
bool SslErrorDialog::checkFailingCertsKnown(const QList<QSslError> &errors)
{
    _unknownCerts.clear();
    const QList<QSslCertificate> approved = _account->approvedCerts();

    QStringList errorStrings;
    QStringList additionalErrorStrings;
    for (const QSslError &error : errors) {
        // Further errors of a certificate already collected are skipped but not lost: the layout
        // below walks the full error list again for each unknown certificate.
        if (approved.contains(error.certificate()) || _unknownCerts.contains(error.certificate()))
            continue;
        errorStrings << error.errorString();
        // An error without a certificate would have no block to appear in, so it is kept apart.
        // Through errorStrings it still makes the dialog necessary.
        if (error.certificate().isNull())
            additionalErrorStrings << error.errorString();
        else
            _unknownCerts.append(error.certificate());
    }

    // Also reached with an empty error list.
    if (errorStrings.isEmpty()) {
        _allTrusted = true;
        return true;
    }

    QString msg = QStringLiteral("<html><head>");
    msg += QStringLiteral("<link rel='stylesheet' type='text/css' href='format.css'>");
    msg += QStringLiteral("</head><body>");

    const QString host = _account->url().host(QUrl::FullyDecoded);
    msg += QStringLiteral("<h3>") + tr("Cannot connect securely to <i>%1</i>:").arg(Utility::escape(host))
        + QStringLiteral("</h3>");
    msg += QStringLiteral("<div id=\"ca_errors\">");
    for (const QSslCertificate &cert : qAsConst(_unknownCerts)) {
        msg += QStringLiteral("<div id=\"ca_error\">");
        for (const QSslError &error : errors) {
            if (error.certificate() == cert)
                msg += QStringLiteral("<p>") + error.errorString() + QStringLiteral("</p>");
        }
        msg += QStringLiteral("</div>");
        msg += certDiv(cert);
        if (_unknownCerts.count() > 1)
            msg += QStringLiteral("<hr/>");
    }

    if (!additionalErrorStrings.isEmpty()) {
        msg += QStringLiteral("<h4>") + tr("Additional errors:") + QStringLiteral("</h4>");
        for (const QString &error : qAsConst(additionalErrorStrings)) {
            msg += QStringLiteral("<div id=\"ca_error\">");
            msg += QStringLiteral("<p>") + error + QStringLiteral("</p>");
            msg += QStringLiteral("</div>");
        }
    }
    msg += QStringLiteral("</div></body></html>");

    auto *doc = new QTextDocument(this);
    // Must come before setHtml, which resolves the style sheet link while parsing; the name has to
    // match the href in the head above.
    doc->addResource(QTextDocument::StyleSheetResource, QUrl(QStringLiteral("format.css")), styleSheet());
    doc->setHtml(msg);
    // The browser does not take ownership; the document belongs to the dialog, its parent.
    _ui->_tbErrors->setDocument(doc);
    _ui->_tbErrors->show();
    fitToContent();
    return false;
}

QString SslErrorDialog::fingerprintLines(const QByteArray &digest)
{
    QStringList lines;
    // mid() stops at the end of the digest, so the last line may be shorter. The result contains
    // line break tags and goes into the markup unescaped.
    for (int start = 0; start < digest.size(); start += fingerprintBytesPerLine)
        lines.append(Utility::formatFingerprint(digest.mid(start, fingerprintBytesPerLine).toHex(), true));
    return lines.join(QLatin1String("<br/>"));
}

// The whole text without scrolling where the screen allows it.
void SslErrorDialog::fitToContent()
{
    QTextBrowser *browser = _ui->_tbErrors;
    QTextDocument *doc = browser->document();
    const QScreen *screen = QGuiApplication::primaryScreen();
    // With the fallback area the text may become 819 wide (1024 * 4 / 5), and text and surrounding
    // widgets together 691 high (768 * 9 / 10).
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // Both borders plus the width of a vertical scroll bar, reserved up front so that a scroll bar
    // does not take room from the text.
    const int frame = 2 * browser->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The ideal width is fractional: 500.6 is cut to 500, and the added 1 keeps the longest line
    // from wrapping.
    const int textWidth = qBound(minimumTextWidth, int(doc->idealWidth()) + 1, available.width() * 4 / 5);
    // Has to precede size() below, as the height depends on where the lines wrap.
    doc->setTextWidth(textWidth);
    // The height the dialog needs around the browser, taken as the difference of the two size
    // hints.
    const int otherHeight = sizeHint().height() - browser->sizeHint().height();
    const int textHeight = qMin(int(doc->size().height()) + 2 * browser->frameWidth(), available.height() * 9 / 10 - otherHeight);
    browser->setMinimumSize(textWidth + frame, textHeight);
    adjustSize();
}

// The name fields are escaped, as their text comes from the certificate and would otherwise be
// read as markup.
QString SslErrorDialog::certDiv(const QSslCertificate &cert) const
{
    const QString notSpecified = tr("&lt;not specified&gt;");
    // Expects a value that is already escaped. The placeholder is written with entities, so
    // escaping after the substitution would show them literally.
    const auto orNotSpecified = [&notSpecified](const QString &value) { return value.isEmpty() ? notSpecified : value; };
    const auto fingerprint = [&cert](QCryptographicHash::Algorithm algorithm) {
        return fingerprintLines(cert.digest(algorithm));
    };

    QString msg;
    msg += QStringLiteral("<div id=\"cert\">");
    msg += QStringLiteral("<h3>")
        + tr("with Certificate %1").arg(Utility::escape(cert.subjectInfo(QSslCertificate::CommonName)))
        + QStringLiteral("</h3>");

    msg += QStringLiteral("<div id=\"ccert\">");
    QStringList li;
    li << tr("Organization: %1").arg(orNotSpecified(Utility::escape(cert.subjectInfo(QSslCertificate::Organization))));
    li << tr("Unit: %1").arg(orNotSpecified(Utility::escape(cert.subjectInfo(QSslCertificate::OrganizationalUnitName))));
    li << tr("Country: %1").arg(orNotSpecified(Utility::escape(cert.subjectInfo(QSslCertificate::CountryName))));
    msg += QStringLiteral("<p>") + li.join(QStringLiteral("<br/>")) + QStringLiteral("</p>");

    // The list of fingerprints depends on the date: a certificate effective from 31 December 2015
    // gets the SHA-1 line, one from 1 January 2016 UTC does not.
    msg += QStringLiteral("<p>");
    // SHA-1 is only worth showing for certificates from before it was phased out.
    if (cert.effectiveDate() < QDateTime(QDate(2016, 1, 1), QTime(), Qt::UTC))
        msg += tr("Fingerprint (SHA1):") + QStringLiteral("<br/><tt>%1</tt><br/>").arg(fingerprint(QCryptographicHash::Sha1));
    msg += tr("Fingerprint (SHA-256):") + QStringLiteral("<br/><tt>%1</tt><br/>").arg(fingerprint(QCryptographicHash::Sha256));
    msg += tr("Fingerprint (SHA-512):") + QStringLiteral("<br/><tt>%1</tt><br/>").arg(fingerprint(QCryptographicHash::Sha512));
    msg += tr("Effective Date: %1").arg(cert.effectiveDate().toString()) + QStringLiteral("<br/>");
    msg += tr("Expiration Date: %1").arg(cert.expiryDate().toString()) + QStringLiteral("</p>");
    msg += QStringLiteral("</div>");

    msg += QStringLiteral("<h3>")
        + tr("Issuer: %1").arg(Utility::escape(cert.issuerInfo(QSslCertificate::CommonName))) + QStringLiteral("</h3>");
    msg += QStringLiteral("<div id=\"issuer\">");
    li.clear();
    li << tr("Organization: %1").arg(Utility::escape(cert.issuerInfo(QSslCertificate::Organization)));
    li << tr("Unit: %1").arg(Utility::escape(cert.issuerInfo(QSslCertificate::OrganizationalUnitName)));
    li << tr("Country: %1").arg(Utility::escape(cert.issuerInfo(QSslCertificate::CountryName)));
    msg += QStringLiteral("<p>") + li.join(QStringLiteral("<br/>")) + QStringLiteral("</p>");
    msg += QStringLiteral("</div>");
    msg += QStringLiteral("</div>");
    return msg;
}

bool SslErrorDialog::trustConnection()
{
    // Comes before the box, which nobody had a chance to tick when no dialog was needed.
    if (_allTrusted)
        return true;
    const bool stat = _ui->_cbTrustConnect->checkState() == Qt::Checked;
    qCInfo(lcSslErrorDialog) << "SSL-Connection is trusted: " << stat;
    return stat;
}

} // namespace SKV
