// SPDX-License-Identifier: GPL-2.0-or-later
// The embedded login browser: a private profile that keeps nothing on disk, the program's user
// agent and languages, the marker header on top-level requests, and the "cv" scheme that
// hands over the login. Hosted by the wizard's web login page and the re-login window.
#pragma once

#include <QList>
#include <QLoggingCategory>
#include <QSize>
#include <QSslCertificate>
#include <QWidget>

#include <memory>

class QWebEngineProfile;
class QWebEngineView;

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcWizardWebview)

class WebEnginePage;
class WebViewPageUrlRequestInterceptor;
class WebViewPageUrlSchemeHandler;
namespace Ui {
class WebView;
}

class WebView : public QWidget
{
    Q_OBJECT
public:
    explicit WebView(QWidget *parent = nullptr);
    ~WebView() override;

    void setUrl(const QUrl &url);
    // Certificates the account approved already load without a question.
    void setApprovedCertificates(const QList<QSslCertificate> &certificates);
    QSize minimumSizeHint() const override;

    WebEnginePage *page() const { return _page; }
    QWebEngineProfile *profile() const { return _profile; }

    // Registers the "cv" scheme; must run before the application object is made.
    static void registerLoginScheme();
    // The Accept-Language value for a locale name such as "de_DE".
    static QByteArray acceptLanguage(const QString &localeName);

Q_SIGNALS:
    void urlCatched(const QString &user, const QString &pass, const QString &host);

private Q_SLOTS:
    void slotResizeToContents(const QSizeF &size);

private:
    std::unique_ptr<Ui::WebView> _ui;
    QSize _size;
    QWebEngineView *_webview;
    QWebEngineProfile *_profile;
    WebEnginePage *_page;
    WebViewPageUrlRequestInterceptor *_interceptor;
    WebViewPageUrlSchemeHandler *_schemeHandler;
};

} // namespace SKV
