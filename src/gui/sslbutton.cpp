// SPDX-License-Identifier: GPL-2.0-or-later
#include "sslbutton.h"

#include "account.h"
#include "accountstate.h"
#include "utility.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QSslConfiguration>
#include <QWidgetAction>

namespace SKV {

// Shows how an account's connection is secured, as a tool button with a drop-down menu.
// updateAccountState remembers the account state and sets icon and tooltip from the URL scheme;
// the menu is filled when it is about to open, with slotUpdateMenu reading the account afresh. For
// an https account that slot trims or completes the chain the server sent and passes its
// certificates, root end first, to buildCertMenu, which turns one certificate into a submenu
// holding a rich-text label.
Q_LOGGING_CATEGORY(lcSsl, "corvane.gui.ssl", QtInfoMsg)

namespace {

    const QString httpsScheme = QStringLiteral("https");

    // Builds one table row, or nothing for an empty value, so that a missing field leaves no bare
    // heading. The value goes into the HTML as it is: callers escape it first.
    QString addCertDetailsField(const QString &key, const QString &value)
    {
        if (value.isEmpty())
            return QString();
        return QStringLiteral("<tr><td style=\"vertical-align: top;\"><b>") + key
            + QStringLiteral("</b></td><td style=\"vertical-align: bottom;\">") + value + QStringLiteral("</td></tr>");
    }

    // Compares names, not signatures. Fields missing on both sides compare equal, so a certificate
    // with the common name "nas" as subject and issuer and no unit counts as self-signed. The
    // result affects the title in buildCertMenu and nothing else.
    bool isSelfSigned(const QSslCertificate &certificate)
    {
        return certificate.subjectInfo(QSslCertificate::CommonName) == certificate.issuerInfo(QSslCertificate::CommonName)
            && certificate.subjectInfo(QSslCertificate::OrganizationalUnitName)
            == certificate.issuerInfo(QSslCertificate::OrganizationalUnitName);
    }

    // A name field can occur several times in a certificate: two units "Web" and "Ops" become
    // "Web;Ops", an absent field an empty string.
    QString joined(const QStringList &values)
    {
        return values.join(QLatin1Char(';'));
    }

    QString fingerprint(const QByteArray &hex)
    {
        return Utility::formatFingerprint(hex, false);
    }

    // For entries that inform and cannot be triggered. The menu owns the action, so clear() in
    // slotUpdateMenu disposes of it.
    QAction *addDisabled(QMenu *menu, const QString &text)
    {
        QAction *action = menu->addAction(text);
        action->setEnabled(false);
        return action;
    }

} // namespace

SslButton::SslButton(QWidget *parent)
    : QToolButton(parent)
    , _menu(new QMenu(this))
{
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    // aboutToShow is emitted before the menu appears, so slotUpdateMenu can still replace the
    // entries.
    connect(_menu, &QMenu::aboutToShow, this, &SslButton::slotUpdateMenu);
    setMenu(_menu);
}

QMenu *SslButton::buildCertMenu(QMenu *parent, const QSslCertificate &cert, const QList<QSslCertificate> &userApproved,
                                int position, const QList<QSslCertificate> &systemCaCertificates)
{
    const QString cn = joined(cert.subjectInfo(QSslCertificate::CommonName));
    const QString ou = joined(cert.subjectInfo(QSslCertificate::OrganizationalUnitName));
    const QString org = joined(cert.subjectInfo(QSslCertificate::Organization));
    const QString country = joined(cert.subjectInfo(QSslCertificate::CountryName));
    const QString state = joined(cert.subjectInfo(QSslCertificate::StateOrProvinceName));
    QString issuer = joined(cert.issuerInfo(QSslCertificate::CommonName));
    // An issuer without a common name is shown by its organizational unit, as the title below does
    // for the subject.
    if (issuer.isEmpty())
        issuer = joined(cert.issuerInfo(QSslCertificate::OrganizationalUnitName));
    const QString sha1 = fingerprint(cert.digest(QCryptographicHash::Sha1).toHex());
    const QByteArray sha256Hex = cert.digest(QCryptographicHash::Sha256).toHex();
    // SHA-256 gives 32 bytes, hence 64 hex digits; the two halves of 32 digits go on separate
    // lines. They are escaped before the line break tag is put between them, which is why sha256
    // is added below without another escape.
    const int half = sha256Hex.size() / 2;
    const QString sha256 = Utility::escape(fingerprint(sha256Hex.left(half))) + QStringLiteral("<br/>")
        + Utility::escape(fingerprint(sha256Hex.mid(half)));
    const QString serial = QString::fromUtf8(cert.serialNumber());
    const QString effectiveDate = cert.effectiveDate().date().toString();
    const QString expiryDate = cert.expiryDate().date().toString();
    const QStringList altNames = cert.subjectAlternativeNames().values();

    QString details = QStringLiteral("<html><body>");
    details += QStringLiteral("<h3>") + tr("Certificate Details") + QStringLiteral("</h3>");
    details += QStringLiteral("<table>");
    details += addCertDetailsField(tr("Common Name (CN):"), Utility::escape(cn));
    // Escaping comes first, then spaces turn into line break tags; the other way round the tags
    // would be escaped and shown as text.
    details += addCertDetailsField(tr("Subject Alternative Names:"),
                                   Utility::escape(altNames.join(QLatin1Char(' '))).replace(QLatin1Char(' '), QStringLiteral("<br/>")));
    details += addCertDetailsField(tr("Organization (O):"), Utility::escape(org));
    details += addCertDetailsField(tr("Organizational Unit (OU):"), Utility::escape(ou));
    details += addCertDetailsField(tr("State/Province:"), Utility::escape(state));
    details += addCertDetailsField(tr("Country:"), Utility::escape(country));
    details += addCertDetailsField(tr("Serial:"), Utility::escape(serial));
    details += QStringLiteral("</table>");
    details += QStringLiteral("<h3>") + tr("Issuer") + QStringLiteral("</h3>");
    details += QStringLiteral("<table>");
    details += addCertDetailsField(tr("Issuer:"), Utility::escape(issuer));
    details += addCertDetailsField(tr("Issued on:"), Utility::escape(effectiveDate));
    details += addCertDetailsField(tr("Expires on:"), Utility::escape(expiryDate));
    details += QStringLiteral("</table>");
    details += QStringLiteral("<h3>") + tr("Fingerprints") + QStringLiteral("</h3>");
    details += QStringLiteral("<table>");
    details += addCertDetailsField(tr("SHA-256:"), sha256);
    details += addCertDetailsField(tr("SHA-1:"), Utility::escape(sha1));
    details += QStringLiteral("</table>");
    if (userApproved.contains(cert))
        details += QStringLiteral("<p><b>") + tr("Note:") + QStringLiteral("</b> ") + tr("This certificate was manually approved")
            + QStringLiteral("</p>");
    details += QStringLiteral("</body></html>");

    // Indentation shows the depth in the chain: position 0 gets no prefix, position 2 four spaces,
    // the arrow and one more space.
    QString title = QString(2 * position, QLatin1Char(' '));
    if (position > 0)
        title += QChar(0x21AA) + QLatin1Char(' ');
    const QString name = cn.isEmpty() ? ou : cn;
    // The order matters: root certificates in the system store are usually self-signed too, and
    // asking for the store first keeps the suffix off them.
    if (systemCaCertificates.contains(cert))
        title += name;
    else if (isSelfSigned(cert))
        title += tr("%1 (self-signed)").arg(name);
    else
        title += tr("%1").arg(name);

    auto *label = new QLabel(parent);
    label->setStyleSheet(QStringLiteral("QLabel { padding: 8px; }"));
    label->setTextFormat(Qt::RichText);
    label->setText(details);
    // A plain menu entry cannot show rich text, so the label is wrapped in a widget action, which
    // takes ownership of it.
    auto *action = new QWidgetAction(parent);
    action->setDefaultWidget(label);
    auto *menu = new QMenu(parent);
    menu->menuAction()->setText(title);
    menu->addAction(action);
    return menu;
}

void SslButton::updateAccountState(AccountState *accountState)
{
    // Returns before _accountState is assigned, so the pointer, icon and tooltip keep their former
    // values while the button is hidden.
    if (!accountState || !accountState->isConnected()) {
        setVisible(false);
        return;
    }
    setVisible(true);
    _accountState = accountState;

    const AccountPtr account = accountState->account();
    // slotUpdateMenu makes the same scheme test; the two have to stay alike, or icon and menu
    // would contradict each other.
    if (account->url().scheme() == httpsScheme) {
        setIcon(QIcon(QStringLiteral(":/client/theme/lock-https.svg")));
        const QSslCipher cipher = account->_sessionCipher;
        setToolTip(tr("This connection is encrypted using %1 bit %2.\n").arg(cipher.usedBits()).arg(cipher.name()));
    } else {
        setIcon(QIcon(QStringLiteral(":/client/theme/lock-http.svg")));
        setToolTip(tr("This connection is NOT secure as it is not encrypted.\n"));
    }
}

void SslButton::slotUpdateMenu()
{
    // Cleared before the check, so a menu opened after the account state was destroyed is empty
    // instead of showing old entries. The QPointer turns null by itself in that case.
    _menu->clear();
    if (!_accountState)
        return;
    const AccountPtr account = _accountState->account();

    addDisabled(_menu, tr("Server version: %1").arg(account->serverVersion()));
    if (account->isHttp2Supported())
        addDisabled(_menu, QStringLiteral("HTTP/2"));
    if (account->url().scheme() != httpsScheme) {
        addDisabled(_menu, tr("The connection is not secure"));
        return;
    }

    const QSslCipher cipher = account->_sessionCipher;
    addDisabled(_menu, QStringList{cipher.protocolString(), cipher.authenticationMethod(), cipher.keyExchangeMethod(),
                                   cipher.encryptionMethod()}
                           .join(QStringLiteral(", ")));
    if (account->_sessionTicket.isEmpty())
        addDisabled(_menu, tr("No support for SSL session tickets/identifiers"));

    const QList<QSslCertificate> peerChain = account->_peerCertificateChain;
    // Besides having nothing to show, an empty list must not get further: chain.last() below needs
    // at least one element.
    if (peerChain.isEmpty()) {
        qCWarning(lcSsl) << "Empty certificate chain";
        return;
    }
    addDisabled(_menu, tr("Certificate information:"));

    const QList<QSslCertificate> systemCerts = QSslConfiguration::systemCaCertificates();
    QList<QSslCertificate> chain;
    // Copies up to and including the first certificate found in the system store. From server,
    // intermediate, known root and one extra, the extra is left out.
    for (const QSslCertificate &cert : peerChain) {
        chain.append(cert);
        if (systemCerts.contains(cert))
            break;
    }
    // The issuer the server left out of its chain, when the system knows it.
    const QSslCertificate last = chain.last();
    // Issuer is compared with issuer: a root names itself there, so its fields equal those of a
    // certificate it signed. The search stops at the first match, adding one certificate at most.
    for (const QSslCertificate &ca : systemCerts) {
        if (!chain.contains(ca) && ca.issuerInfo(QSslCertificate::CommonName) == last.issuerInfo(QSslCertificate::CommonName)
            && ca.issuerInfo(QSslCertificate::Organization) == last.issuerInfo(QSslCertificate::Organization)) {
            chain.append(ca);
            break;
        }
    }

    int position = 0;
    // Walks backwards so that the top of the chain gets position 0: for server, intermediate and
    // root, the root is 0, the intermediate 1 and the server 2.
    for (auto it = chain.crbegin(); it != chain.crend(); ++it, ++position)
        _menu->addMenu(buildCertMenu(_menu, *it, account->approvedCerts(), position, systemCerts));
}

} // namespace SKV
