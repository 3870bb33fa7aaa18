// SPDX-License-Identifier: GPL-2.0-or-later
// The setup wizard's login-flow-v2 page (id 4): hosts the login-flow panel for the wizard's
// account and, once the browser login is done, asks the wizard to check the server with the
// new app password. The wizard owns the page.
#pragma once

#include "abstractcredswizardpage.h"
#include "creds/flow2auth.h"

class QVBoxLayout;

namespace SKV {

class Flow2AuthWidget;

class Flow2AuthCredsPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT
public:
    Flow2AuthCredsPage();

    AbstractCredentials *getCredentials() const override;
    void initializePage() override;
    void cleanupPage() override;
    int nextId() const override;
    bool isComplete() const override;
    void setConnected();

    Flow2AuthWidget *flow2AuthWidget() const { return _flow2AuthWidget; }

Q_SIGNALS:
    void connectToSKUrl(const QString &url);
    void pollNow();
    void styleChanged();

public Q_SLOTS:
    void slotFlow2AuthResult(SKV::Flow2Auth::Result result, const QString &errorString, const QString &user,
                             const QString &appPassword);
    void slotPollNow();
    void slotStyleChanged();

private:
    QString _user;
    QString _appPassword;
    Flow2AuthWidget *_flow2AuthWidget;
    QVBoxLayout *_layout;
};

} // namespace SKV
