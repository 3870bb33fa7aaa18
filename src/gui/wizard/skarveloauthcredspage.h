// SPDX-License-Identifier: GPL-2.0-or-later
// The setup wizard's OAuth2 page (id 3): runs the browser login for the wizard's account and,
// with the tokens in hand, asks the wizard to check the server; falls back to the password
// page when no browser opens. The wizard owns the page; the page owns the running login.
#pragma once

#include "abstractcredswizardpage.h"
#include "creds/oauth.h"

#include <memory>

class Ui_SkarvelOAuthCredsPage;

namespace SKV {

class SkarvelOAuthCredsPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT
public:
    SkarvelOAuthCredsPage();
    ~SkarvelOAuthCredsPage() override;

    AbstractCredentials *getCredentials() const override;
    void initializePage() override;
    void cleanupPage() override;
    int nextId() const override;
    bool isComplete() const override;
    void setConnected();

    OAuth *oauth() const { return _asyncAuth.get(); }

Q_SIGNALS:
    void connectToSKUrl(const QString &url);

public Q_SLOTS:
    void asyncAuthResult(SKV::OAuth::Result result, const QString &user, const QString &token, const QString &reniewToken);

protected Q_SLOTS:
    void slotOpenBrowser();
    void slotCopyLinkToClipboard();

private:
    QString _user;
    QString _token;
    QString _refreshToken;
    std::unique_ptr<OAuth> _asyncAuth;
    std::unique_ptr<Ui_SkarvelOAuthCredsPage> _ui;
};

} // namespace SKV
