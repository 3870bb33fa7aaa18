// SPDX-License-Identifier: GPL-2.0-or-later
// A picture as the bytes of a PNG file, for servers and images that tests script.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>

namespace SKV {
namespace Test {

QByteArray pngData(const QImage &image);
// A small PNG of one colour.
QByteArray pngData(const QColor &color);

} // namespace Test
} // namespace SKV
