// SPDX-License-Identifier: GPL-2.0-or-later
// The setup wizard's embedded web login page (id 5): shows the server's login page in the
// embedded browser, enlarges the wizard while it is shown, and turns the browser's hand-over
// into browser-login credentials. The wizard owns the page.
#pragma once

#include "abstractcredswizardpage.h"

#include <QLoggingCategory>
#include <QSize>

class QVBoxLayout;

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcWizardWebviewPage)

class SkarvelWizard;
class WebView;

class WebViewPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT
public:
    explicit WebViewPage(QWidget *parent = nullptr);

    AbstractCredentials *getCredentials() const override;
    void initializePage() override;
    void cleanupPage() override;
    int nextId() const override;
    bool isComplete() const override;
    void setConnected();

    WebView *webView() const { return _webView; }
    // The enlarged size for a wizard of this size on a screen of that size: twice, else one
    // and a half times, else the size unchanged.
    static QSize enlargedSize(const QSize &size, const QSize &screen);

Q_SIGNALS:
    void connectToSKUrl(const QString &url);

private Q_SLOTS:
    void urlCatched(const QString &user, const QString &pass, const QString &host);

private:
    void createWebView();
    void resizeWizard();

    SkarvelWizard *_ocWizard = nullptr;
    WebView *_webView = nullptr; // made when the page is first shown
    QVBoxLayout *_layout;
    QString _user;
    QString _pass;
    QSize _originalWizardSize;
};

} // namespace SKV
