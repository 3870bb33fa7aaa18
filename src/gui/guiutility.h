// SPDX-License-Identifier: GPL-2.0-or-later
// The widget side of the shared helpers: the desktop browser and mail client with a visible
// failure message, and the user texts of the virtual-file availability states and actions.
#pragma once

#include "pinstate.h"

#include <QString>
#include <QUrl>

class QWidget;

namespace SKV {
namespace Utility {

// Only http, https and oauthtest URLs are opened; a failure shows a box only with a parent.
bool openBrowser(const QUrl &url, QWidget *parent = nullptr);
bool openEmailComposer(const QString &subject, const QString &body, QWidget *parent = nullptr);

QString vfsCurrentAvailabilityText(VfsItemAvailability availability);
QString vfsPinActionText();
QString vfsFreeSpaceActionText();

} // namespace Utility
} // namespace SKV
