// SPDX-License-Identifier: GPL-2.0-or-later
#include "accountstate.h"
#include "account.h"

#include <QLoggingCategory>

namespace SKV {

Q_LOGGING_CATEGORY(lcAccountState, "corvane.gui.account.state", QtInfoMsg)

AccountState::AccountState(AccountPtr account)
    : _account(std::move(account))
{
    qRegisterMetaType<AccountState *>("AccountState*");
}

AccountState::~AccountState() = default;

void AccountState::systemOnlineConfigurationChanged()
{
    qCInfo(lcAccountState) << "Network configuration changed; connection checks are not built yet";
}

} // namespace SKV
