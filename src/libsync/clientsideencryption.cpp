// SPDX-License-Identifier: GPL-2.0-or-later
#include "clientsideencryption.h"

namespace SKV {

ClientSideEncryption::ClientSideEncryption(QObject *parent)
    : QObject(parent)
{
}

void ClientSideEncryption::initialize(const AccountPtr &account)
{
    Q_UNUSED(account)
    Q_EMIT initializationFinished(false);
}

void ClientSideEncryption::forgetSensitiveData(const AccountPtr &account)
{
    Q_UNUSED(account)
}

} // namespace SKV
