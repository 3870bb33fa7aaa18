// SPDX-License-Identifier: GPL-2.0-or-later
#include "imageprovider.h"

#include "usermodel.h"

#include <QPainter>
#include <QSvgRenderer>

namespace SKV {

namespace {
// Serves tray avatars as images: two fixed ids are drawn from SVG resources into a square of 128
// by 128 pixels, and any other id is read as a number and looked up in the user model.
constexpr int fallbackSize = 128;

QImage renderFallback(const QString &resource)
{
    QImage image(fallbackSize, fallbackSize, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so what the drawing leaves uncovered must be
    // cleared first.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QSvgRenderer(resource).render(&painter);
    return image;
}
} // namespace

ImageProvider::ImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage ImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    Q_UNUSED(size)
    Q_UNUSED(requestedSize)
    if (id == QLatin1String("fallbackWhite"))
        return renderFallback(QStringLiteral(":/client/theme/white/user.svg"));
    if (id == QLatin1String("fallbackBlack"))
        return renderFallback(QStringLiteral(":/client/theme/black/user.svg"));
    return UserModel::instance()->avatarById(id.toInt());
}

} // namespace SKV
