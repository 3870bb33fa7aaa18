// SPDX-License-Identifier: GPL-2.0-or-later
// Collects the account set-up options of a command line and starts the set-up. Created on
// first use; the application disposes of it after every command line.
#pragma once

#include "configurationsnapshot.h"

#include <QListIterator>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QUrl>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcAccountSetupCommandLineManager)

class AccountSetupCommandLineManager : public QObject
{
    Q_OBJECT
public:
    static AccountSetupCommandLineManager *instance();
    static void destroy();

    bool parseCommandlineOption(const QString &option, QListIterator<QString> &optionsIterator,
                                QString &errorMessage);
    bool isCommandLineParsed() const;
    bool isVfsEnabled() const { return _isVfsEnabled; }
    // Whether any set-up option was seen, complete or not: such a start never hands its
    // options to a running instance.
    bool hasSetupOptions() const { return _sawSetupOption; }

    // What is wrong with the set-up options as a whole (an option without its partners, an
    // empty app password), with the usage line; empty when they are complete or absent.
    QString incompleteSetupError() const;
    static QString usageLine();

    // The value of "--apppassword" that stands for the first line of standard input.
    static QString standardInputValue() { return QStringLiteral("-"); }

    // Remembers the configuration file as found, before the start writes to it, when a set-up
    // is to run: a refused set-up puts it back.
    void rememberConfiguration();

public Q_SLOTS:
    void setupAccountFromCommandLine();

private:
    AccountSetupCommandLineManager() = default;
    void clear();

    QString _appPassword;
    QString _userId;
    QUrl _serverUrl;
    QString _remoteDirPath;
    QString _localDirPath;
    bool _isVfsEnabled = false;
    bool _sawSetupOption = false;
    bool _sawAppPassword = false;
    // The URL came without "http://" or "https://": https is tried, and a failure says so.
    bool _serverUrlSchemeImplied = false;
    ConfigurationSnapshot _configurationAsFound;

    static AccountSetupCommandLineManager *_instance;
};

} // namespace SKV
