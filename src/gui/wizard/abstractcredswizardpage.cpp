// SPDX-License-Identifier: GPL-2.0-or-later
#include "abstractcredswizardpage.h"

#include "account.h"
#include "creds/abstractcredentials.h"
#include "creds/credentialsfactory.h"
#include "creds/dummycredentials.h"
#include "skarvelwizard.h"

namespace SKV {

void AbstractCredentialsWizardPage::cleanupPage()
{
    auto *skarvelWizard = qobject_cast<SkarvelWizard *>(wizard());
    if (!skarvelWizard)
        return;
    const AccountPtr account = skarvelWizard->account();
    if (!account)
        return;
    const AbstractCredentials *creds = account->credentials();
    if (creds && !qobject_cast<const DummyCredentials *>(creds))
        account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));
}

} // namespace SKV
