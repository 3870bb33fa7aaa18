// SPDX-License-Identifier: GPL-2.0-or-later
#include "logbrowser.h"

namespace SKV {

LogBrowser::LogBrowser(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("LogBrowser"));
    setWindowTitle(tr("Log Output"));
}

} // namespace SKV
