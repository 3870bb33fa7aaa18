// SPDX-License-Identifier: GPL-2.0-or-later
// "image://tray-image-provider/<source>;<source>.../<colour>": the first picture that can be had
// of a list of sources (program resources, the desktop's file icons, pictures on a configured
// server). Owned by the tray's QML engine; the engine owns each response.
#pragma once

#include <QQuickAsyncImageProvider>

namespace SKV {

class TrayImageProvider : public QQuickAsyncImageProvider
{
public:
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;
};

} // namespace SKV
