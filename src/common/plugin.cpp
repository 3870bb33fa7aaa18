// SPDX-License-Identifier: GPL-2.0-or-later
#include "plugin.h"

namespace SKV {

namespace {
constexpr const char executableName[] = "Vantora";
constexpr const char pluginFileNamePattern[] = "%1sync_%2_%3";
}

PluginFactory::~PluginFactory() = default;

QString pluginFileName(const QString &type, const QString &name)
{
    // The arg() overload with several arguments fills all places in one pass, so a "%2" inside the
    // type is not expanded again.
    return QString::fromLatin1(pluginFileNamePattern).arg(QLatin1String(executableName), type, name);
}

} // namespace SKV
