// SPDX-License-Identifier: GPL-2.0-or-later
// Theme SVG icons in any colour: the prebuilt black and white variants where they fit, a
// recoloured silhouette of the base SVG otherwise, with a process-wide pixmap cache.
#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

class QSvgRenderer;

namespace SKV {
namespace Ui {
namespace IconUtils {

QImage createSvgImageWithCustomColor(const QString &fileName, const QColor &customColor, QSize *originalSize = nullptr,
                                     const QSize &requestedSize = {});
QImage drawSvgWithCustomFillColor(const QString &sourceSvgPath, const QColor &fillColor, QSize *originalSize = nullptr,
                                  const QSize &requestedSize = {});
// The renderer's picture at that size on a transparent background.
QImage renderSvg(QSvgRenderer &renderer, const QSize &size);
// The colour wherever the image is opaque, with the image's transparency.
QImage silhouette(const QImage &image, const QColor &color);
// The requested size is not part of the cache key; a hit reports an empty own size.
QPixmap createSvgPixmapWithCustomColorCached(const QString &fileName, const QColor &customColor, QSize *originalSize = nullptr,
                                             const QSize &requestedSize = {});
// Black on a light background, white on a dark or invalid one.
QPixmap pixmapForBackground(const QString &fileName, const QColor &backgroundColor);

} // namespace IconUtils
} // namespace Ui
} // namespace SKV
