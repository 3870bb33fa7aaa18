// SPDX-License-Identifier: GPL-2.0-or-later
#include "storedlocktoken.h"

#include "account.h"
#include "clientsideencryption.h"
#include "encryptionhelper.h"

namespace SKV {

// Decrypts a stored lock token with the account's private key; token is cleared first, so it is
// empty unless Readable is returned, and an empty result means Unreadable.
StoredLockToken::State StoredLockToken::read(const AccountPtr &account, const QByteArray &stored, QByteArray *token)
{
    token->clear();
    const QByteArray &privateKey = account->e2e()->_privateKey;
    if (privateKey.isEmpty())
        return State::KeyNotRead;
    *token = EncryptionHelper::decryptStringAsymmetric(privateKey, stored);
    return token->isEmpty() ? State::Unreadable : State::Readable;
}

} // namespace SKV
