// SPDX-License-Identifier: GPL-2.0-or-later
// Placeholder for the setup wizard's embedded web login page (id 5) until the real page is built.
#pragma once

#include "abstractcredswizardpage.h"

namespace SKV {

class WebViewPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT
public:
    explicit WebViewPage(QWidget *parent = nullptr);

    int nextId() const override;
    AbstractCredentials *getCredentials() const override;

    void setConnected();

Q_SIGNALS:
    void connectToSKUrl(const QString &url);
};

} // namespace SKV
