// SPDX-License-Identifier: GPL-2.0-or-later
#include "davpropertybody.h"

#include "protocolconstants.h"

#include <QStringBuilder>

namespace SKV {
namespace DavPropertyBody {

// Turns property names into PROPFIND XML. split() cuts a name at its last colon, propfindLine()
// uses it to write one element, and the joined lines go into propfindBody(). Both must get the
// same useSkPrefix, since a prefixed line is valid only under a root declaring it.
Name split(const QByteArray &property)
{
    const int colon = property.lastIndexOf(':');
    if (colon < 0)
        return { QByteArray(), property };
    return { property.left(colon), property.mid(colon + 1) };
}

QByteArray propfindLine(const QByteArray &property, bool useSkPrefix)
{
    if (!property.contains(':'))
        return QByteArrayLiteral("    <d:") + property + " />\n";
    const Name name = split(property);
    if (useSkPrefix && name.ns == Protocol::skNamespace)
        return QByteArrayLiteral("    <sk:") + name.local + " />\n";
    // The element declares its own default namespace: "urn:x:id" becomes element id with xmlns
    // "urn:x".
    return QByteArrayLiteral("    <") + name.local + " xmlns=\"" + name.ns + "\" />\n";
}

QByteArray propfindBody(const QByteArray &propertyLines, bool useSkPrefix)
{
    QByteArray root = "<d:propfind xmlns:d=\"DAV:\"";
    if (useSkPrefix)
        root += QByteArray(" xmlns:sk=\"") + Protocol::skNamespace + '"';
    return QByteArrayLiteral("<?xml version=\"1.0\" ?>\n") + root + ">\n  <d:prop>\n" + propertyLines + "  </d:prop>\n</d:propfind>\n";
}

} // namespace DavPropertyBody
} // namespace SKV
