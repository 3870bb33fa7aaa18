// SPDX-License-Identifier: GPL-2.0-or-later
#include "accountsettings.h"

#include "accountstate.h"

#include <QVBoxLayout>

namespace SKV {

AccountSettings::AccountSettings(AccountState *accountState, QWidget *parent)
    : QWidget(parent)
    , _accountState(accountState)
{
    new QVBoxLayout(this);
}

void AccountSettings::slotStyleChanged()
{
    update();
}

} // namespace SKV
