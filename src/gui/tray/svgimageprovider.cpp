// SPDX-License-Identifier: GPL-2.0-or-later
#include "svgimageprovider.h"

#include "iconutils.h"

namespace SKV {
namespace Ui {

// Turns an image id from QML into a coloured icon: requestImage splits off the file name and
// optional colour, rejects an unusable colour and leaves the drawing to IconUtils.
Q_LOGGING_CATEGORY(lcSvgImageProvider, "corvane.gui.svgimageprovider", QtInfoMsg)

SvgImageProvider::SvgImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage SvgImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // Empty parts are dropped, so "/a.svg//red" still reads as file "a.svg" and colour "red".
    // Parts after the second are ignored.
    const QStringList parts = id.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        qCWarning(lcSvgImageProvider) << "Image id is incorrect!";
        return {};
    }
    const QString &fileName = parts.first();
    const bool hasColor = parts.size() > 1;
    if (hasColor && !QColor::isValidColor(parts.at(1))) {
        qCWarning(lcSvgImageProvider) << "Image id is incorrect!";
        return {};
    }
    const QColor color = hasColor ? QColor(parts.at(1)) : QColor(Qt::black);
    return IconUtils::createSvgImageWithCustomColor(fileName, color, size, requestedSize);
}

} // namespace Ui
} // namespace SKV
