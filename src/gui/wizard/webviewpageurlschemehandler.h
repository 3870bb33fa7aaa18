// SPDX-License-Identifier: GPL-2.0-or-later
// Catches the login browser's hand-over to the "cv" scheme and decodes the server address, the
// login name and the app password from its path. Owned by the login view.
#pragma once

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace SKV {

class WebViewPageUrlSchemeHandler : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
    struct Login
    {
        QString server;
        QString user;
        QString password;
    };

    explicit WebViewPageUrlSchemeHandler(QObject *parent = nullptr);

    void requestStarted(QWebEngineUrlRequestJob *job) override;
    // Only a hand-over to the origin (scheme, host, port) of the loaded login page is taken.
    void setExpectedOrigin(const QUrl &loginPage) { _expectedOrigin = loginPage; }

    // The values of a fully decoded "cv" path (without its leading "/").
    static Login parseLoginPath(const QString &path);
    static bool isSameOrigin(const QUrl &a, const QUrl &b);

Q_SIGNALS:
    void urlCatched(const QString &user, const QString &pass, const QString &host);

private:
    QUrl _expectedOrigin;
};

} // namespace SKV
