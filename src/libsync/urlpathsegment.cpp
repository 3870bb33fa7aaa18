// SPDX-License-Identifier: GPL-2.0-or-later
#include "urlpathsegment.h"

namespace SKV {

// Encodes an id as one path segment and joins encoded paths to a URL without encoding them a
// second time.
Optional<QByteArray> encodedPathSegment(const QString &id)
{
    // Percent-encoding leaves dots as they are, so these two must be refused.
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        return {};
    return QUrl::toPercentEncoding(id);
}

QUrl appendEncodedPath(const QUrl &url, const QByteArray &encodedPath)
{
    QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    if (!path.endsWith('/'))
        path += '/';
    // One slash is already there: "/dav" and "/a%2Fb" give "/dav/a%2Fb".
    path += encodedPath.startsWith('/') ? encodedPath.mid(1) : encodedPath;
    QUrl result = url;
    // TolerantMode keeps "%2F" as it is; DecodedMode would turn its "%" into "%25".
    result.setPath(QString::fromUtf8(path), QUrl::TolerantMode);
    return result;
}

} // namespace SKV
