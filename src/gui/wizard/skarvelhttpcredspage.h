// SPDX-License-Identifier: GPL-2.0-or-later
// The setup wizard's user-name-and-password page: Next asks the set-up driver to check the
// server with what was typed and moves on only after the driver reported success. The wizard
// owns the page; the page owns its form and spinner.
#pragma once

#include "abstractcredswizardpage.h"

#include <memory>

class QProgressIndicator;
class Ui_SkarvelHttpCredsPage;

namespace SKV {

class SkarvelWizard;

class SkarvelHttpCredsPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT
public:
    explicit SkarvelHttpCredsPage(QWidget *parent = nullptr);
    ~SkarvelHttpCredsPage() override;

    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;
    int nextId() const override;
    AbstractCredentials *getCredentials() const override;

    // The driver's check with these credentials succeeded; the next validatePage lets the wizard on.
    void setConnected();
    // Shows the driver's error (rich text); an empty text hides the error line.
    void setErrorString(const QString &err);

Q_SIGNALS:
    void connectToSKUrl(const QString &url);

public Q_SLOTS:
    void slotStyleChanged();

private:
    void setupCustomization();
    void fillFromAddress();
    void startSpinner();
    void stopSpinner();

    std::unique_ptr<Ui_SkarvelHttpCredsPage> _ui;
    bool _connected = false;
    QProgressIndicator *_progressIndi;
    SkarvelWizard *_skarvelWizard;
};

} // namespace SKV
