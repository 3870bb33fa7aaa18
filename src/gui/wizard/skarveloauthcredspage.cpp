// SPDX-License-Identifier: GPL-2.0-or-later
#include "skarveloauthcredspage.h"

#include "creds/credentialsfactory.h"
#include "wizardpageid.h"

namespace SKV {

SkarvelOAuthCredsPage::SkarvelOAuthCredsPage()
    : AbstractCredentialsWizardPage()
{
}

int SkarvelOAuthCredsPage::nextId() const
{
    return AdvancedSetupPageId;
}

AbstractCredentials *SkarvelOAuthCredsPage::getCredentials() const
{
    return CredentialsFactory::create(QStringLiteral("dummy"));
}

void SkarvelOAuthCredsPage::setConnected()
{
}

} // namespace SKV
