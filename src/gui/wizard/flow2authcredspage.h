// SPDX-License-Identifier: GPL-2.0-or-later
// Placeholder for the setup wizard's login flow v2 page (id 4) until the real page is built.
#pragma once

#include "abstractcredswizardpage.h"

namespace SKV {

class Flow2AuthCredsPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT
public:
    Flow2AuthCredsPage();

    int nextId() const override;
    AbstractCredentials *getCredentials() const override;

    void setConnected();

Q_SIGNALS:
    void connectToSKUrl(const QString &url);

public Q_SLOTS:
    void slotPollNow();
    void slotStyleChanged();
};

} // namespace SKV
