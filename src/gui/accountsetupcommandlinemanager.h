// SPDX-License-Identifier: GPL-2.0-or-later
// Collects the account set-up options of a command line and starts the set-up. Created on
// first use; the application disposes of it after every command line.
// For now it recognises no option: the command-line set-up is not built yet.
#pragma once

#include <QListIterator>
#include <QObject>
#include <QString>

namespace SKV {

class AccountSetupCommandLineManager : public QObject
{
    Q_OBJECT
public:
    static AccountSetupCommandLineManager *instance();
    static void destroy();

    bool parseCommandlineOption(const QString &option, QListIterator<QString> &optionsIterator,
                                QString &errorMessage);
    bool isCommandLineParsed() const;
    bool isVfsEnabled() const;

public Q_SLOTS:
    void setupAccountFromCommandLine();

private:
    AccountSetupCommandLineManager() = default;

    static AccountSetupCommandLineManager *_instance;
};

} // namespace SKV
