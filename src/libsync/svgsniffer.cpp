// SPDX-License-Identifier: GPL-2.0-or-later
#include "svgsniffer.h"

#include <QXmlStreamReader>

namespace SKV {
namespace SvgSniffer {

bool isSvg(const QByteArray &data)
{
    // The reader skips the prolog (declaration, comments, DOCTYPE with its internal subset,
    // processing instructions) and decodes by the byte-order mark; binary data fails at once.
    QXmlStreamReader reader(data);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            return reader.name() == QLatin1String("svg");
    }
    return false;
}

} // namespace SvgSniffer
} // namespace SKV
