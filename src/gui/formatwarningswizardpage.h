// SPDX-License-Identifier: GPL-2.0-or-later
// Base of the add-folder wizard's local and remote pages: formats their warnings for display.
#pragma once

#include <QWizardPage>

namespace SKV {

class FormatWarningsWizardPage : public QWizardPage
{
    Q_OBJECT
public:
    using QWizardPage::QWizardPage;

protected:
    // Rich text: empty for none, one warning in a line, more as a bulleted list.
    QString formatWarnings(const QStringList &warnings) const;
};

} // namespace SKV
