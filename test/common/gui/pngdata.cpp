// SPDX-License-Identifier: GPL-2.0-or-later
#include "pngdata.h"

#include <QBuffer>

namespace SKV {
namespace Test {

// The buffer writes straight into the returned bytes. A null image cannot be saved, so it gives an
// empty array.
QByteArray pngData(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QByteArray pngData(const QColor &color)
{
    constexpr int side = 8;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(color);
    return pngData(image);
}

} // namespace Test
} // namespace SKV
