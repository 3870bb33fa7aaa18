// SPDX-License-Identifier: GPL-2.0-or-later
// A placeholder file named on the command line ("Vantora report.pdf.vantora"). The start that
// reads it resolves the name against its own working folder; a later start hands it on to the
// running instance, which cannot answer whether it opened it, so the start checks first what it
// can: that the file exists and lies in a sync folder of the configuration. A plain value.
#pragma once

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

private:
    bool liesInConfiguredFolder() const;

    QString _path;
};

} // namespace SKV
