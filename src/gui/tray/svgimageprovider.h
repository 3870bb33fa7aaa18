// SPDX-License-Identifier: GPL-2.0-or-later
// "image://svgimage-custom-color/<file>/<colour>": a theme SVG icon painted in a colour, for the
// tray window's buttons and indicators. Owned by the tray's QML engine.
#pragma once

#include <QLoggingCategory>
#include <QQuickImageProvider>

namespace SKV {
namespace Ui {

Q_DECLARE_LOGGING_CATEGORY(lcSvgImageProvider)

class SvgImageProvider : public QQuickImageProvider
{
public:
    SvgImageProvider();
    // Without a colour the icon is black; a malformed id gives a null image.
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace Ui
} // namespace SKV
