// SPDX-License-Identifier: GPL-2.0-or-later
#include "abstractcredswizardpage.h"

#include "skarvelwizard.h"

namespace SKV {

// Stepping back drops the wizard's login; in any other wizard the cast gives null and nothing
// happens.
void AbstractCredentialsWizardPage::cleanupPage()
{
    if (auto *skarvelWizard = qobject_cast<SkarvelWizard *>(wizard()))
        skarvelWizard->dropLogin();
}

} // namespace SKV
