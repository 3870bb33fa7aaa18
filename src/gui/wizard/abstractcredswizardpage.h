// SPDX-License-Identifier: GPL-2.0-or-later
// Base of the setup wizard's login pages: each hands the wizard new credentials, and going
// back from one puts placeholder credentials on the account again.
#pragma once

#include <QWizardPage>

namespace SKV {

class AbstractCredentials;

class AbstractCredentialsWizardPage : public QWizardPage
{
    Q_OBJECT
public:
    using QWizardPage::QWizardPage;

    void cleanupPage() override;
    // New credentials for the account; the caller takes ownership.
    virtual AbstractCredentials *getCredentials() const = 0;
};

} // namespace SKV
