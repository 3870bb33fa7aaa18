// SPDX-License-Identifier: GPL-2.0-or-later
#include "flow2authcredspage.h"

#include "creds/credentialsfactory.h"
#include "wizardpageid.h"

namespace SKV {

Flow2AuthCredsPage::Flow2AuthCredsPage()
    : AbstractCredentialsWizardPage()
{
}

int Flow2AuthCredsPage::nextId() const
{
    return AdvancedSetupPageId;
}

AbstractCredentials *Flow2AuthCredsPage::getCredentials() const
{
    return CredentialsFactory::create(QStringLiteral("dummy"));
}

void Flow2AuthCredsPage::setConnected()
{
}

void Flow2AuthCredsPage::slotPollNow()
{
}

void Flow2AuthCredsPage::slotStyleChanged()
{
}

} // namespace SKV
