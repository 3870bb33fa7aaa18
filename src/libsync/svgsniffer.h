// SPDX-License-Identifier: GPL-2.0-or-later
// Tells an SVG document from raster image data by its root element, wherever that starts: after
// a byte-order mark, an XML declaration, comments, a DOCTYPE or processing instructions.
// Used where icons from the server are decoded.
#pragma once

#include <QByteArray>

namespace SKV {
namespace SvgSniffer {

// True when the data is an XML document whose root element is "svg" (with or without a prefix).
bool isSvg(const QByteArray &data);

} // namespace SvgSniffer
} // namespace SKV
