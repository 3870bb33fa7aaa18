// SPDX-License-Identifier: GPL-2.0-or-later
#include "systray.h"

#include <QLoggingCategory>

namespace SKV {

Q_LOGGING_CATEGORY(lcSystray, "corvane.gui.systray", QtInfoMsg)

Systray *Systray::instance()
{
    static Systray tray;
    return &tray;
}

void Systray::showWindow(WindowPosition position)
{
    qCInfo(lcSystray) << "showWindow" << position << ": the tray window is not built yet";
}

} // namespace SKV
