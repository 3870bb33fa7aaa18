// SPDX-License-Identifier: GPL-2.0-or-later
#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace SKV {
namespace Test {

bool writeFile(const QString &path, const QByteArray &content)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace Test
} // namespace SKV
