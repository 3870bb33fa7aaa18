// SPDX-License-Identifier: GPL-2.0-or-later
#include "accountsetupcommandlinemanager.h"

#include <QLoggingCategory>

namespace SKV {

Q_LOGGING_CATEGORY(lcAccountSetupCommandLineManager, "corvane.gui.accountsetupcommandlinemanager", QtInfoMsg)

AccountSetupCommandLineManager *AccountSetupCommandLineManager::_instance = nullptr;

AccountSetupCommandLineManager *AccountSetupCommandLineManager::instance()
{
    if (!_instance)
        _instance = new AccountSetupCommandLineManager;
    return _instance;
}

void AccountSetupCommandLineManager::destroy()
{
    if (_instance)
        _instance->deleteLater();
    _instance = nullptr;
}

bool AccountSetupCommandLineManager::parseCommandlineOption(const QString &option,
                                                            QListIterator<QString> &optionsIterator,
                                                            QString &errorMessage)
{
    Q_UNUSED(option)
    Q_UNUSED(optionsIterator)
    Q_UNUSED(errorMessage)
    return false;
}

bool AccountSetupCommandLineManager::isCommandLineParsed() const
{
    return false;
}

bool AccountSetupCommandLineManager::isVfsEnabled() const
{
    return false;
}

void AccountSetupCommandLineManager::setupAccountFromCommandLine()
{
    qCInfo(lcAccountSetupCommandLineManager)
        << "No account setup parameters have been found, or they are invalid. Proceed with normal startup...";
}

} // namespace SKV
