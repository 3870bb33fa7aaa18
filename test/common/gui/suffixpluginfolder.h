// SPDX-License-Identifier: GPL-2.0-or-later
// A private plug-in folder holding the suffix test plug-in under its real name, so that folders
// of mode WithSuffix load it; the program's plug-in path is restored when it goes.
#pragma once

#include "plugin.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

namespace SKV::Test {

class SuffixPluginFolder
{
public:
    // The built test plug-in's file, as the test target knows it.
    explicit SuffixPluginFolder(const QString &pluginFile)
    {
        const QString target = _dir.path() + QStringLiteral("/lib")
            + pluginFileName(QStringLiteral("vfs"), QStringLiteral("suffix")) + QStringLiteral(".so");
        QFile::copy(pluginFile, target);
        QCoreApplication::setLibraryPaths({_dir.path()});
    }
    ~SuffixPluginFolder() { QCoreApplication::setLibraryPaths({}); }

private:
    QTemporaryDir _dir;
};

} // namespace SKV::Test
