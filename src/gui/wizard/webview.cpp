// SPDX-License-Identifier: GPL-2.0-or-later
#include "webview.h"

#include "ui_webview.h"
#include "utility.h"
#include "webenginepage.h"
#include "webviewpageurlrequestinterceptor.h"
#include "webviewpageurlschemehandler.h"

#include <QLocale>
#include <QWebEngineProfile>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>

namespace SKV {

// Assembles the login browser from a view, a private profile and a page, and hooks a request
// interceptor and a login scheme handler into the profile. setUrl hands the address to the handler
// as the expected origin and to the page for loading; a caught login comes back through the
// urlCatched signal. registerLoginScheme has to run earlier, before the application object exists.
Q_LOGGING_CATEGORY(lcWizardWebview, "corvane.gui.wizard.webview", QtInfoMsg)

namespace {
const QByteArray loginScheme = QByteArrayLiteral("cv");
} // namespace

WebView::WebView(QWidget *parent)
    : QWidget(parent)
    , _ui(std::make_unique<Ui::WebView>())
{
    _ui->setupUi(this);

    _webview = new QWebEngineView(this);
    // No storage name: an off-the-record profile, nothing of the login outlives the widget.
    _profile = new QWebEngineProfile(this);
    // Made without a parent because the destructor deletes it; the profile is a child of the
    // widget and goes later, in the base class destructor.
    _page = new WebEnginePage(_profile);
    _interceptor = new WebViewPageUrlRequestInterceptor(this);
    _schemeHandler = new WebViewPageUrlSchemeHandler(this);

    const QString userAgent = QString::fromLatin1(Utility::userAgentString());
    _profile->setHttpUserAgent(userAgent);
    // The default profile is shared, so this also changes the user agent of other pages that use
    // it.
    QWebEngineProfile::defaultProfile()->setHttpUserAgent(userAgent);
    _profile->setUrlRequestInterceptor(_interceptor);
    _profile->installUrlSchemeHandler(loginScheme, _schemeHandler);
    _profile->setHttpAcceptLanguage(QString::fromLatin1(acceptLanguage(QLocale::system().name())));

    _webview->setPage(_page);
    _ui->verticalLayout->addWidget(_webview, 1);

    connect(_webview, &QWebEngineView::loadProgress, _ui->progressBar, &QProgressBar::setValue);
    connect(_schemeHandler, &WebViewPageUrlSchemeHandler::urlCatched, this, &WebView::urlCatched);
    connect(_page, &QWebEnginePage::contentsSizeChanged, this, &WebView::slotResizeToContents);
}

WebView::~WebView()
{
    // The page goes before the profile it uses.
    delete _page;
}

void WebView::registerLoginScheme()
{
    // An unknown scheme comes back with an empty name, so a repeated call ends here instead of
    // registering twice.
    if (QWebEngineUrlScheme::schemeByName(loginScheme).name() == loginScheme)
        return;
    QWebEngineUrlScheme scheme(loginScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    QWebEngineUrlScheme::registerScheme(scheme);
}

// Builds the list in order of preference, with English as fallback and "*" for the rest: "de_DE"
// gives "de-DE,en,*", "en_GB" gives "en-GB,*" and "C", which names no language, gives "en,*".
QByteArray WebView::acceptLanguage(const QString &localeName)
{
    QString name = localeName;
    name.replace(QLatin1Char('_'), QLatin1Char('-'));
    if (name == QLatin1String("C"))
        return QByteArrayLiteral("en,*");
    if (name.startsWith(QLatin1String("en-")))
        return name.toLatin1() + ",*";
    return name.toLatin1() + ",en,*";
}

void WebView::setUrl(const QUrl &url)
{
    // The origin is set before loading starts, so that a hand-over is compared with this login
    // page and not with the previous one.
    _schemeHandler->setExpectedOrigin(url);
    _page->setUrl(url);
}

void WebView::setApprovedCertificates(const QList<QSslCertificate> &certificates)
{
    _page->setApprovedCertificates(certificates);
}

QSize WebView::minimumSizeHint() const
{
    // Invalid until the first content size arrives, which tells layouts that there is no minimum
    // yet.
    return _size;
}

void WebView::slotResizeToContents(const QSizeF &size)
{
    // Only the first content size counts: later changes do not resize the widget.
    _size = QSize(qRound(size.width()), qRound(size.height()) + _ui->progressBar->height());
    updateGeometry();
    disconnect(_page, &QWebEnginePage::contentsSizeChanged, this, &WebView::slotResizeToContents);
}

} // namespace SKV
