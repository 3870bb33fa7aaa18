// SPDX-License-Identifier: GPL-2.0-or-later
#include "formatwarningswizardpage.h"

namespace SKV {

// Joins warnings into markup for a rich-text label: two warnings give the bold heading followed by
// one ul element with two li items, in list order.
QString FormatWarningsWizardPage::formatWarnings(const QStringList &warnings) const
{
    if (warnings.isEmpty())
        return QString();
    if (warnings.size() == 1)
        return tr("<b>Warning:</b> %1").arg(warnings.first());

    QString formatted = tr("<b>Warning:</b>") + QLatin1String(" <ul>");
    for (const QString &warning : warnings)
        formatted += QStringLiteral("<li>%1</li>").arg(warning);
    return formatted + QLatin1String("</ul>");
}

} // namespace SKV
