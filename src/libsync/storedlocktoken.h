// SPDX-License-Identifier: GPL-2.0-or-later
// A folder lock's token as the journal keeps it: encrypted with the account's public key, so that
// only the private key reads it back. Until that key is read the token cannot be used and stays
// stored; an unlock without it would only be refused. Stateless.
#pragma once

#include "accountfwd.h"

#include <QByteArray>

namespace SKV {

class StoredLockToken
{
public:
    enum class State {
        Readable,
        KeyNotRead, // this device has no private key (yet): keep the token, send nothing
        Unreadable, // the private key does not open it: nothing can ever release a lock with it
    };

    static State read(const AccountPtr &account, const QByteArray &stored, QByteArray *token);
};

} // namespace SKV
