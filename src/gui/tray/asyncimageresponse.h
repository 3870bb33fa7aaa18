// SPDX-License-Identifier: GPL-2.0-or-later
// One request of the tray image provider. It lives on QML's image loader thread and hands the
// work to a TrayImageFetch on the GUI thread, where the accounts' network access lives; it
// finishes exactly once, with a null image when no source gave a picture.
#pragma once

#include <QColor>
#include <QImage>
#include <QQuickImageResponse>
#include <QStringList>

namespace SKV {

class AsyncImageResponse : public QQuickImageResponse
{
    Q_OBJECT
public:
    AsyncImageResponse(const QString &id, const QSize &requestedSize);

    QQuickTextureFactory *textureFactory() const override;

    // The id split into its sources and the colour that ends it (invalid: none).
    struct ImageId
    {
        QStringList sources;
        QColor svgRecolor;
    };
    static ImageId parseId(const QString &id);

private:
    void setImageAndEmitFinished(const QImage &image);

    QImage _image;
};

} // namespace SKV
