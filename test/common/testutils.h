// SPDX-License-Identifier: GPL-2.0-or-later
// Small helpers every test can use.
#pragma once

#include <QByteArray>
#include <QString>

namespace SKV {
namespace Test {

// Writes bytes to a file below a root folder, creating parent folders; returns false on failure.
bool writeFile(const QString &path, const QByteArray &content);

// The whole content of a file, or a null array when it cannot be read.
QByteArray readFile(const QString &path);

} // namespace Test
} // namespace SKV
