// SPDX-License-Identifier: GPL-2.0-or-later
// The page of the embedded login browser: once an https address is loaded it follows no link
// off https, it asks about certificate errors, and it sends new windows to the desktop browser.
// The login view owns it.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QWebEnginePage>

namespace SKV {

class WebEnginePage : public QWebEnginePage
{
    Q_OBJECT
public:
    explicit WebEnginePage(QWebEngineProfile *profile, QObject *parent = nullptr);

    // Loads the URL; an https URL switches the https rule on, any other switches it off.
    void setUrl(const QUrl &url);
    void setApprovedCertificates(const QList<QSslCertificate> &certificates) { _approvedCertificates = certificates; }

    // Whether the https rule lets a page loaded from an https address go to this URL.
    static bool isNavigationAllowed(bool enforceHttps, const QUrl &url);

protected:
    QWebEnginePage *createWindow(QWebEnginePage::WebWindowType type) override;
    bool certificateError(const QWebEngineCertificateError &error) override;
    bool acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame) override;

private:
    bool _enforceHttps = false;
    QList<QSslCertificate> _approvedCertificates;
};

} // namespace SKV
