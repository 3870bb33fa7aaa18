// SPDX-License-Identifier: GPL-2.0-or-later
// The setup wizard's first page: a slide show presenting the product and a "Log in" button
// that leads to the server address page. The wizard owns the page; the page owns its form.
#pragma once

#include <QWizardPage>

#include <memory>

namespace SKV {

class SkarvelWizard;

namespace Ui {
class WelcomePage;
}

class WelcomePage : public QWizardPage
{
    Q_OBJECT
public:
    explicit WelcomePage(SkarvelWizard *wizard);
    ~WelcomePage() override;

    void initializePage() override;
    int nextId() const override;
    // Makes "Log in" the default button and gives it the focus.
    void setLoginButtonDefault();

private:
    void setupSlideShow();
    void customizeStyle();

    std::unique_ptr<Ui::WelcomePage> _ui;
    SkarvelWizard *_skarvelWizard;
    int _nextPage;
};

} // namespace SKV
