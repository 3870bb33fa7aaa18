// SPDX-License-Identifier: GPL-2.0-or-later
// The tray's "avatars" image provider: account avatars by account id, and the two fallback
// pictures "fallbackWhite" and "fallbackBlack". The QML engine owns it.
#pragma once

#include <QQuickImageProvider>

namespace SKV {

class ImageProvider : public QQuickImageProvider
{
public:
    ImageProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace SKV
