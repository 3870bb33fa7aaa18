// SPDX-License-Identifier: GPL-2.0-or-later
#include "welcomepage.h"

#include "skarvelwizard.h"

namespace SKV {

WelcomePage::WelcomePage(SkarvelWizard *wizard)
    : QWizardPage(wizard)
{
}

int WelcomePage::nextId() const
{
    return ServerSetupPageId;
}

void WelcomePage::setLoginButtonDefault()
{
}

} // namespace SKV
