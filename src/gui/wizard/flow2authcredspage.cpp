// SPDX-License-Identifier: GPL-2.0-or-later
#include "flow2authcredspage.h"

#include "account.h"
#include "creds/credentialsfactory.h"
#include "creds/webflowcredentials.h"
#include "flow2authwidget.h"
#include "skarvelwizard.h"
#include "wizardpageid.h"

#include <QVBoxLayout>

namespace SKV {

Flow2AuthCredsPage::Flow2AuthCredsPage()
    : AbstractCredentialsWizardPage()
{
    _layout = new QVBoxLayout(this);
    _flow2AuthWidget = new Flow2AuthWidget;
    _layout->addWidget(_flow2AuthWidget);

    connect(_flow2AuthWidget, &Flow2AuthWidget::authResult, this, &Flow2AuthCredsPage::slotFlow2AuthResult);
    connect(this, &Flow2AuthCredsPage::styleChanged, _flow2AuthWidget, &Flow2AuthWidget::slotStyleChanged);
    connect(this, &Flow2AuthCredsPage::pollNow, _flow2AuthWidget, &Flow2AuthWidget::slotPollNow);
}

void Flow2AuthCredsPage::initializePage()
{
    auto *skarvelWizard = qobject_cast<SkarvelWizard *>(wizard());
    Q_ASSERT(skarvelWizard);
    const AccountPtr account = skarvelWizard->account();
    account->setCredentials(CredentialsFactory::create(QStringLiteral("http")));
    _flow2AuthWidget->startAuth(account.data());
    _flow2AuthWidget->slotStyleChanged();
}

void Flow2AuthCredsPage::cleanupPage()
{
    // The base's reset to placeholder credentials is not wanted here: the flow ends instead.
    wizard()->show();
    _flow2AuthWidget->resetAuth();
    _user.clear();
    _appPassword.clear();
}

void Flow2AuthCredsPage::slotFlow2AuthResult(Flow2Auth::Result result, const QString &errorString, const QString &user,
                                             const QString &appPassword)
{
    Q_UNUSED(errorString)
    if (result != Flow2Auth::LoggedIn) {
        // The panel shows the message; its links fetch a fresh login link.
        wizard()->show();
        return;
    }
    _user = user;
    _appPassword = appPassword;
    auto *skarvelWizard = qobject_cast<SkarvelWizard *>(wizard());
    Q_ASSERT(skarvelWizard);
    // The flow has set the account's URL to the server that came with the login.
    Q_EMIT connectToSKUrl(skarvelWizard->account()->url().toString());
}

int Flow2AuthCredsPage::nextId() const
{
    return AdvancedSetupPageId;
}

bool Flow2AuthCredsPage::isComplete() const
{
    // The page moves on only when the wizard's check with the new credentials succeeded.
    return false;
}

void Flow2AuthCredsPage::setConnected()
{
    auto *skarvelWizard = qobject_cast<SkarvelWizard *>(wizard());
    Q_ASSERT(skarvelWizard);
    skarvelWizard->bringToTop();
}

AbstractCredentials *Flow2AuthCredsPage::getCredentials() const
{
    auto *skarvelWizard = qobject_cast<SkarvelWizard *>(wizard());
    Q_ASSERT(skarvelWizard);
    return new WebFlowCredentials(_user, _appPassword, skarvelWizard->_clientSslCertificate, skarvelWizard->_clientSslKey,
                                  skarvelWizard->_clientSslCaCertificates);
}

void Flow2AuthCredsPage::slotPollNow()
{
    Q_EMIT pollNow();
}

void Flow2AuthCredsPage::slotStyleChanged()
{
    Q_EMIT styleChanged();
}

} // namespace SKV
