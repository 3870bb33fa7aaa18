// SPDX-License-Identifier: GPL-2.0-or-later
#include "asyncimageresponse.h"

#include "trayimagefetch.h"

#include <QCoreApplication>

namespace SKV {

AsyncImageResponse::ImageId AsyncImageResponse::parseId(const QString &id)
{
    ImageId parsed;
    const QStringList segments = id.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString colorSuffix = segments.isEmpty() ? QString() : QLatin1Char('/') + segments.last();
    const bool colored = !segments.isEmpty() && QColor::isValidColor(segments.last());
    if (colored)
        parsed.svgRecolor = QColor(segments.last());

    for (QString source : id.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // The colour is cut where it ends a source, never out of the middle of a path.
        if (colored && source.endsWith(colorSuffix))
            source.chop(colorSuffix.size());
        if (!source.isEmpty())
            parsed.sources.append(source);
    }
    return parsed;
}

AsyncImageResponse::AsyncImageResponse(const QString &id, const QSize &requestedSize)
{
    const ImageId parsed = parseId(id);
    auto *fetch = new TrayImageFetch(parsed.sources, requestedSize, parsed.svgRecolor);
    fetch->moveToThread(QCoreApplication::instance()->thread());
    // Queued both ways: the loader has connected to finished() by the time the image arrives.
    connect(fetch, &TrayImageFetch::finished, this, &AsyncImageResponse::setImageAndEmitFinished, Qt::QueuedConnection);
    QMetaObject::invokeMethod(fetch, &TrayImageFetch::start, Qt::QueuedConnection);
}

QQuickTextureFactory *AsyncImageResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(_image);
}

void AsyncImageResponse::setImageAndEmitFinished(const QImage &image)
{
    _image = image;
    Q_EMIT finished();
}

} // namespace SKV
