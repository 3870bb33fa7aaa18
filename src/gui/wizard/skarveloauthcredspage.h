// SPDX-License-Identifier: GPL-2.0-or-later
// Placeholder for the setup wizard's OAuth2 page (id 3) until the real page is built.
#pragma once

#include "abstractcredswizardpage.h"

namespace SKV {

class SkarvelOAuthCredsPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT
public:
    SkarvelOAuthCredsPage();

    int nextId() const override;
    AbstractCredentials *getCredentials() const override;

    void setConnected();

Q_SIGNALS:
    void connectToSKUrl(const QString &url);
};

} // namespace SKV
