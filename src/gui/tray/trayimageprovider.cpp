// SPDX-License-Identifier: GPL-2.0-or-later
#include "trayimageprovider.h"

#include "asyncimageresponse.h"

namespace SKV {

// Hands each image request to its own AsyncImageResponse, with id and size passed on unchanged.
QQuickImageResponse *TrayImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    return new AsyncImageResponse(id, requestedSize);
}

} // namespace SKV
