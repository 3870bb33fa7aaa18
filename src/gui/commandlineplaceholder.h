// SPDX-License-Identifier: GPL-2.0-or-later
// A file named on the command line to be opened ("Vantora report.pdf.vantora", or a placeholder
// of the extended-attribute plug-in, which keeps the file's own name). The start that reads it
// resolves the name against its own working folder; a later start hands it on to the running
// instance, which cannot answer whether it opened it, so the start checks first what it can:
// that the file exists, lies in a sync folder of the configuration and is a placeholder there.
// A plain value.
#pragma once

#include "result.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QString>

namespace SKV {

class CommandLinePlaceholder
{
    Q_DECLARE_TR_FUNCTIONS(SKV::CommandLinePlaceholder)
public:
    CommandLinePlaceholder(const QString &argument, const QString &workingFolder);

    // Absolute, with symbolic links resolved when the file exists.
    QString path() const { return _path; }
    // Why the program cannot open it, for the terminal; empty when it can as far as a start can tell.
    // Reads the configuration file.
    QString error() const;
    // For a file the program can reach but that is no placeholder: that nothing is downloaded.
    // Empty for a placeholder. Reads the configuration file.
    QString notice() const;

private:
    // The plug-in mode of the configured sync folder holding the file; empty when none holds it.
    Optional<Vfs::Mode> configuredFolderMode() const;

    QString _path;
};

} // namespace SKV
