// SPDX-License-Identifier: GPL-2.0-or-later
// Placeholder for the setup wizard's basic credentials page (id 2) until the real page is built.
#pragma once

#include "abstractcredswizardpage.h"

namespace SKV {

class SkarvelHttpCredsPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT
public:
    explicit SkarvelHttpCredsPage(QWidget *parent = nullptr);

    int nextId() const override;
    AbstractCredentials *getCredentials() const override;

    void setConnected();
    void setErrorString(const QString &err);

Q_SIGNALS:
    void connectToSKUrl(const QString &url);

public Q_SLOTS:
    void slotStyleChanged();
};

} // namespace SKV
