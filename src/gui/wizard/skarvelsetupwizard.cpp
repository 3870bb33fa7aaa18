// SPDX-License-Identifier: GPL-2.0-or-later
#include "skarvelsetupwizard.h"

#include <QLoggingCategory>

namespace SKV {

// Logs a request to run the setup wizard and opens no window; the slot name is logged but not
// invoked, and raising a wizard reports false.
Q_LOGGING_CATEGORY(lcWizard, "corvane.gui.wizard", QtInfoMsg)

void SkarvelSetupWizard::runWizard(QObject *obj, const char *amember, QWidget *parent)
{
    Q_UNUSED(obj)
    Q_UNUSED(parent)
    qCInfo(lcWizard) << "runWizard" << amember << ": the setup wizard is not built yet";
}

bool SkarvelSetupWizard::bringWizardToFrontIfVisible()
{
    return false;
}

} // namespace SKV
