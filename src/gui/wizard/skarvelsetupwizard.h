// SPDX-License-Identifier: GPL-2.0-or-later
// The account-setup wizard; one at a time, started by the tray and the application.
// For now it only logs: the wizard is not built yet.
#pragma once

#include <QObject>

class QWidget;

namespace SKV {

class SkarvelSetupWizard : public QObject
{
    Q_OBJECT
public:
    // Starts the wizard (or raises the running one); invokes the slot of the object with the
    // dialog result when it ends.
    static void runWizard(QObject *obj, const char *amember, QWidget *parent = nullptr);
    // Raises the running wizard; false when none runs.
    static bool bringWizardToFrontIfVisible();
};

} // namespace SKV
