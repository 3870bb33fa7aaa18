// SPDX-License-Identifier: GPL-2.0-or-later
// The widget side of the shared helpers: the desktop browser and mail client with a visible
// failure message, the user texts of the virtual-file availability states and actions, and
// heading sizes relative to the user's font.
#pragma once

#include "pinstate.h"

#include <QString>
#include <functional>
#include <QUrl>

class QEvent;
class QWidget;

namespace SKV {
namespace Utility {

// Only http, https and oauthtest URLs are opened; a failure shows a box only with a parent.
bool openBrowser(const QUrl &url, QWidget *parent = nullptr);
bool openEmailComposer(const QString &subject, const QString &body, QWidget *parent = nullptr);

QString vfsCurrentAvailabilityText(VfsItemAvailability availability);
QString vfsPinActionText();
QString vfsFreeSpaceActionText();

// The themed dialogs re-style on a style, palette or theme change and announce when they become active.
// Sets the widget's font to its inherited size times the factor, so headings follow the user's font.
void scaleFont(QWidget *widget, qreal factor);

void handleWindowChange(const QEvent *event, const QWidget *window, const std::function<void()> &restyle,
                        const std::function<void()> &activated);

} // namespace Utility
} // namespace SKV
