// SPDX-License-Identifier: GPL-2.0-or-later
#include "webviewpage.h"

#include "account.h"
#include "creds/webflowcredentials.h"
#include "skarvelwizard.h"
#include "webview.h"
#include "wizardpageid.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace SKV {

// Runs the web login inside the wizard. Entering the page creates the browser if needed, loads the
// login address below the server URL and enlarges the window. When the browser hands over a login,
// urlCatched stores it, updates the account's URL and emits connectToSKUrl; getCredentials then
// builds the credentials from the stored values.
Q_LOGGING_CATEGORY(lcWizardWebviewPage, "corvane.gui.wizard.webviewpage", QtInfoMsg)

WebViewPage::WebViewPage(QWidget *parent)
    : AbstractCredentialsWizardPage(parent)
{
    // The other methods use this pointer unchecked, so the parent has to be the wizard.
    _ocWizard = qobject_cast<SkarvelWizard *>(parent);
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
}

void WebViewPage::createWebView()
{
    qCInfo(lcWizardWebviewPage) << "Time for a webview!";
    _webView = new WebView(this);
    _layout->addWidget(_webView, 1);
    // Connected where the view is created, not on each entry, so one hand-over triggers one
    // connection attempt.
    connect(_webView, &WebView::urlCatched, this, &WebViewPage::urlCatched);
}

void WebViewPage::initializePage()
{
    // The browser engine starts only for servers that ask for the web login.
    if (!_webView)
        createWebView();

    // The slash is added only if missing: a server URL ending in "/cloud" or "/cloud/" leads to
    // "/cloud/index.php/login/flow" either way.
    QString url = _ocWizard->skUrl();
    if (!url.endsWith(QLatin1Char('/')))
        url += QLatin1Char('/');
    url += QLatin1String("index.php/login/flow");
    qCInfo(lcWizardWebviewPage) << "Url to auth at: " << url;
    // Set before loading, since the first request may already raise the certificate question.
    _webView->setApprovedCertificates(_ocWizard->account() ? _ocWizard->account()->approvedCerts() : QList<QSslCertificate>());
    _webView->setUrl(QUrl(url));

    // Remembered before enlarging, because cleanupPage restores this size when the user goes back.
    _originalWizardSize = _ocWizard->size();
    resizeWizard();
}

QSize WebViewPage::enlargedSize(const QSize &size, const QSize &screen)
{
    // Both sides must be strictly smaller than the screen. A 600x500 wizard becomes 1200x1000 on
    // 1920x1080, 900x750 on 1366x768, and stays 600x500 on 1280x720, where 750 is too high.
    for (const double factor : {2.0, 1.5}) {
        const QSize grown(int(size.width() * factor), int(size.height() * factor));
        if (grown.width() < screen.width() && grown.height() < screen.height())
            return grown;
    }
    return size;
}

void WebViewPage::resizeWizard()
{
    // No screen at the wizard's place: measure the primary one; no screen at all: keep the size.
    QScreen *screen = QGuiApplication::screenAt(_ocWizard->pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QSize size = enlargedSize(_originalWizardSize, screen->geometry().size());
    if (size == _originalWizardSize)
        return;
    _ocWizard->resize(size);
    _ocWizard->centerWindow();
}

bool WebViewPage::isComplete() const
{
    // The page moves on only when the wizard's check with the caught login succeeded.
    return false;
}

void WebViewPage::cleanupPage()
{
    _ocWizard->resize(_originalWizardSize);
    _ocWizard->centerWindow();
}

int WebViewPage::nextId() const
{
    return AdvancedSetupPageId;
}

void WebViewPage::setConnected()
{
    qCInfo(lcWizardWebviewPage) << "YAY! we are connected!";
}

// Each call makes a new object from the last caught login and the wizard's client certificate and
// key; before a hand-over the user and password are empty.
AbstractCredentials *WebViewPage::getCredentials() const
{
    return new WebFlowCredentials(_user, _pass, _ocWizard->_clientSslCertificate, _ocWizard->_clientSslKey);
}

void WebViewPage::urlCatched(const QString &user, const QString &pass, const QString &host)
{
    qCInfo(lcWizardWebviewPage) << "Got user: " << user << ", server: " << host;
    // Login and account URL are stored before the signal goes out, because its receivers may ask
    // for them at once.
    _user = user;
    _pass = pass;
    const AccountPtr account = _ocWizard->account();
    account->setUrl(QUrl(host));
    qCInfo(lcWizardWebviewPage) << "URL: " << field(QStringLiteral("SKUrl")).toString();
    Q_EMIT connectToSKUrl(host);
}

} // namespace SKV
