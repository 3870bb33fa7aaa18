// SPDX-License-Identifier: GPL-2.0-or-later
#include "iconutils.h"
#include "theme.h"

#include <QFile>
#include <QImageReader>
#include <QLoggingCategory>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace SKV {

// Produces SVG icons in a single colour from the program's resources. A ready-made black or white
// file is used where one fits; otherwise a base SVG is rendered and serves as a mask over a fill
// of the wanted colour. The functions returning QImage do the drawing, and those returning QPixmap
// wrap them and keep results in QPixmapCache. A null image or pixmap signals failure.
Q_LOGGING_CATEGORY(lcIconUtils, "corvane.gui.iconutils", QtInfoMsg)

namespace {
const QString themePrefix = QStringLiteral(":/client/theme/");

// Black and white become the names of their resource folders, other colours stay in the form
// #rrggbb. HexRgb ignores alpha, so a half-transparent black counts as black.
QString colorName(const QColor &color)
{
    const QString name = color.name(QColor::HexRgb);
    if (name == QLatin1String("#000000"))
        return QStringLiteral("black");
    if (name == QLatin1String("#ffffff"))
        return QStringLiteral("white");
    return name;
}

// Needed beside QSize::isValid, which accepts a size of 0 x 0.
bool hasArea(const QSize &size)
{
    return size.width() > 0 && size.height() > 0;
}
} // namespace

QImage Ui::IconUtils::createSvgImageWithCustomColor(const QString &fileName, const QColor &customColor, QSize *originalSize,
                                                    const QSize &requestedSize)
{
    if (fileName.isEmpty() || !customColor.isValid()) {
        qCWarning(lcIconUtils) << "invalid fileName or customColor";
        return {};
    }

    const QString name = colorName(customColor);
    if (name == QLatin1String("black") || name == QLatin1String("white")) {
        const QString prebuilt = themePrefix + name + QLatin1Char('/') + fileName;
        if (QFile::exists(prebuilt)) {
            // Read without QIcon or QPixmap: image providers call this on QML's loader thread.
            QImageReader reader(prebuilt);
            // Fits the image into the requested box without distortion: a 16 x 16 icon requested
            // at 64 x 32 is read at 32 x 32.
            if (hasArea(requestedSize))
                reader.setScaledSize(reader.size().scaled(requestedSize, Qt::KeepAspectRatio));
            const QImage image = reader.read();
            // A prebuilt file that cannot be read is no failure yet; the recolouring below is
            // tried next.
            if (!image.isNull())
                return image;
        }
    }

    QString base;
    // The file outside the colour folders comes first. A black or white one serves just as well,
    // because only its shape is used.
    const QStringList candidates = {QString(themePrefix + fileName), QString(themePrefix + QLatin1String("black/") + fileName),
        QString(themePrefix + QLatin1String("white/") + fileName)};
    for (const QString &candidate : candidates) {
        if (QFile::exists(candidate)) {
            base = candidate;
            break;
        }
    }
    if (base.isEmpty()) {
        qCWarning(lcIconUtils) << "Failed to find base SVG file for" << fileName;
        return {};
    }

    const QImage result = drawSvgWithCustomFillColor(base, customColor, originalSize, requestedSize);
    if (result.isNull())
        qCWarning(lcIconUtils) << "Failed to load pixmap for" << fileName;
    return result;
}

QImage Ui::IconUtils::drawSvgWithCustomFillColor(const QString &sourceSvgPath, const QColor &fillColor, QSize *originalSize,
                                                 const QSize &requestedSize)
{
    QSvgRenderer renderer;
    if (!renderer.load(sourceSvgPath)) {
        qCWarning(lcIconUtils) << "Could no load initial SVG image";
        return {};
    }

    // A default QSize is -1 x -1 and so selects the size stated in the SVG.
    const QSize targetSize = requestedSize.isValid() && hasArea(requestedSize) ? requestedSize : renderer.defaultSize();
    if (!targetSize.isValid() || !hasArea(targetSize))
        return {};
    // Reports the SVG's own size, even when the image is drawn at a requested one.
    if (originalSize)
        *originalSize = renderer.defaultSize();
    return silhouette(renderSvg(renderer, targetSize), fillColor);
}

QImage Ui::IconUtils::renderSvg(QSvgRenderer &renderer, const QSize &size)
{
    QImage rendered(size, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, which would show through wherever the SVG draws
    // nothing.
    rendered.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is returned.
        QPainter painter(&rendered);
        renderer.render(&painter);
    }
    return rendered;
}

// Starts from a full area of the colour and keeps it only as far as the image is opaque: where the
// image has alpha 128, opaque red ends up about half transparent. The image's own colours play no
// part.
QImage Ui::IconUtils::silhouette(const QImage &image, const QColor &color)
{
    QImage result(image.size(), QImage::Format_ARGB32);
    result.fill(color);
    {
        QPainter painter(&result);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, image);
    }
    return result;
}

QPixmap Ui::IconUtils::createSvgPixmapWithCustomColorCached(const QString &fileName, const QColor &customColor, QSize *originalSize,
                                                            const QSize &requestedSize)
{
    const QString cacheKey = fileName + QLatin1Char(',') + customColor.name(QColor::HexRgb);
    QPixmap cached;
    if (QPixmapCache::find(cacheKey, &cached)) {
        // The cache keeps only the pixmap, so on a hit the caller gets an invalid size instead of
        // the original one.
        if (originalSize)
            *originalSize = QSize();
        return cached;
    }
    const QPixmap pixmap = QPixmap::fromImage(createSvgImageWithCustomColor(fileName, customColor, originalSize, requestedSize));
    // Failures are not cached, so a later call tries again.
    if (!pixmap.isNull())
        QPixmapCache::insert(cacheKey, pixmap);
    return pixmap;
}

// Light backgrounds get a black icon, dark ones a white icon. An invalid colour is treated like a
// dark background.
QPixmap Ui::IconUtils::pixmapForBackground(const QString &fileName, const QColor &backgroundColor)
{
    const QColor pixmapColor = backgroundColor.isValid() && !Theme::isDarkColor(backgroundColor) ? QColor(Qt::black) : QColor(Qt::white);
    return createSvgPixmapWithCustomColorCached(fileName, pixmapColor);
}

} // namespace SKV
