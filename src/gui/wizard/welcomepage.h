// SPDX-License-Identifier: GPL-2.0-or-later
// Placeholder for the setup wizard's welcome page (id 0) until the slide-show page is built.
#pragma once

#include <QWizardPage>

namespace SKV {

class SkarvelWizard;

class WelcomePage : public QWizardPage
{
    Q_OBJECT
public:
    explicit WelcomePage(SkarvelWizard *wizard);

    int nextId() const override;
    // The wizard calls this whenever the page becomes current.
    void setLoginButtonDefault();
};

} // namespace SKV
