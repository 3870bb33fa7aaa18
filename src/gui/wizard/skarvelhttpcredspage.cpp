// SPDX-License-Identifier: GPL-2.0-or-later
#include "skarvelhttpcredspage.h"

#include "creds/credentialsfactory.h"
#include "wizardpageid.h"

namespace SKV {

SkarvelHttpCredsPage::SkarvelHttpCredsPage(QWidget *parent)
    : AbstractCredentialsWizardPage(parent)
{
}

int SkarvelHttpCredsPage::nextId() const
{
    return AdvancedSetupPageId;
}

AbstractCredentials *SkarvelHttpCredsPage::getCredentials() const
{
    return CredentialsFactory::create(QStringLiteral("dummy"));
}

void SkarvelHttpCredsPage::setConnected()
{
}

void SkarvelHttpCredsPage::setErrorString(const QString &err)
{
    Q_UNUSED(err)
}

void SkarvelHttpCredsPage::slotStyleChanged()
{
}

} // namespace SKV
