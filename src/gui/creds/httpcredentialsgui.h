// SPDX-License-Identifier: GPL-2.0-or-later
// The interactive password credentials: when the server refused the login, asks how the
// server wants to be logged into and then runs the OAuth2 browser login or shows the password
// dialog. The account owns its credentials; the credentials own a running browser login.
#pragma once

#include "creds/httpcredentials.h"
#include "oauth.h"

#include <QPointer>
#include <QUrl>

#include <memory>

namespace SKV {

class HttpCredentialsGui : public HttpCredentials
{
    Q_OBJECT
public:
    HttpCredentialsGui();
    HttpCredentialsGui(const QString &user, const QString &password, const QByteArray &clientCertBundle,
                       const QByteArray &clientCertPassword);
    HttpCredentialsGui(const QString &user, const QString &password, const QString &refreshToken,
                       const QByteArray &clientCertBundle, const QByteArray &clientCertPassword);
    ~HttpCredentialsGui() override;

    // Starts the question 100 ms later; every path ends with asked().
    void askFromUser() override;
    void forgetSensitiveData() override;
    // The running browser login's link; empty while none runs.
    QUrl authorisationLink() const;

    // Rich text with a link to the server page that issues app passwords; empty before 11.0.0.
    static QString requestAppPasswordText(const Account *account);

Q_SIGNALS:
    void authorisationLinkChanged();

private Q_SLOTS:
    void asyncAuthResult(SKV::OAuth::Result result, const QString &user, const QString &accessToken, const QString &refreshToken);
    void showDialog();
    void askFromUserAsync();

private:
    struct DeferredDelete
    {
        void operator()(QObject *object) const { object->deleteLater(); }
    };
    void startBrowserLoginIfOffered();
    void startBrowserLogin();
    void releaseOAuth();

    std::unique_ptr<OAuth, DeferredDelete> _asyncAuth;
    // The next password dialog says why it replaces the browser login.
    bool _oauthNoLongerOffered = false;
};

} // namespace SKV
