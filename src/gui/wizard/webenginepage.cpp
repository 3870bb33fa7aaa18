// SPDX-License-Identifier: GPL-2.0-or-later
#include "webenginepage.h"

#include "externalwebenginepage.h"
#include "userprompt.h"
#include "utility.h"
#include "webview.h"

#include <QCryptographicHash>
#include <QWebEngineCertificateError>

namespace SKV {

// Decides what the embedded browser may load. The scheme of the address given to setUrl sets the
// https rule, and acceptNavigationRequest applies it to later navigations, refusing them with a
// warning. Certificate errors pass silently for approved certificates and otherwise depend on the
// user's answer.
WebEnginePage::WebEnginePage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
}

void WebEnginePage::setUrl(const QUrl &url)
{
    QWebEnginePage::setUrl(url);
    // Links followed inside the page do not come through here, so the rule stays as the last
    // setUrl call left it.
    _enforceHttps = url.scheme() == QLatin1String("https");
}

bool WebEnginePage::isNavigationAllowed(bool enforceHttps, const QUrl &url)
{
    const QString scheme = url.scheme();
    // The "cv" scheme has to pass, or the login hand-over would be refused before its handler sees
    // it.
    return !enforceHttps || scheme == QLatin1String("https") || scheme == QLatin1String("cv");
}

QWebEnginePage *WebEnginePage::createWindow(QWebEnginePage::WebWindowType type)
{
    Q_UNUSED(type)
    return new ExternalWebEnginePage(profile());
}

bool WebEnginePage::certificateError(const QWebEngineCertificateError &error)
{
    const QList<QSslCertificate> chain = error.certificateChain();
    // The first certificate of the chain is the server's own; approval of an issuer further up
    // does not count. An empty chain matches nothing and leads to the question, without a
    // fingerprint.
    if (!chain.isEmpty() && _approvedCertificates.contains(chain.first())) {
        qCInfo(lcWizardWebview) << "Certificate approved for the account already:" << error.url().host();
        return true;
    }

    UserPrompt::Message message;
    message.name = QStringLiteral("webview-certificate-error");
    message.kind = UserPrompt::Kind::Warning;
    message.title = tr("Invalid certificate detected");
    QStringList lines{tr("The host \"%1\" provided an invalid certificate. Continue?").arg(error.url().host(QUrl::FullyDecoded)),
                      error.errorDescription()};
    if (!chain.isEmpty()) {
        const QByteArray digest = chain.first().digest(QCryptographicHash::Sha256).toHex();
        lines << QStringLiteral("SHA-256: ") + Utility::formatFingerprint(digest, true);
    }
    message.text = lines.join(QLatin1String("\n\n"));
    message.buttons = {{tr("Yes"), UserPrompt::Role::Yes}, {tr("No"), UserPrompt::Role::No}};
    message.safeAnswer = 1;
    // The answer is an index into the buttons: 0 is Yes and continues the load, anything else
    // rejects it. A Yes is not added to _approvedCertificates.
    return UserPrompt::instance()->ask(message) == 0;
}

// Returning false cancels the navigation. Frames inside the page fall under the same rule as the
// page itself.
bool WebEnginePage::acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame)
{
    Q_UNUSED(type)
    Q_UNUSED(isMainFrame)
    if (isNavigationAllowed(_enforceHttps, url))
        return true;
    UserPrompt::instance()->warning(QStringLiteral("webview-security-warning"), QStringLiteral("Security warning"),
        QStringLiteral("Can not follow non https link on a https website. This might be a security issue. Please contact your administrator"));
    return false;
}

} // namespace SKV
