// SPDX-License-Identifier: GPL-2.0-or-later
#include "webviewpage.h"

#include "creds/credentialsfactory.h"
#include "wizardpageid.h"

namespace SKV {

WebViewPage::WebViewPage(QWidget *parent)
    : AbstractCredentialsWizardPage(parent)
{
}

int WebViewPage::nextId() const
{
    return AdvancedSetupPageId;
}

AbstractCredentials *WebViewPage::getCredentials() const
{
    return CredentialsFactory::create(QStringLiteral("dummy"));
}

void WebViewPage::setConnected()
{
}

} // namespace SKV
