// SPDX-License-Identifier: GPL-2.0-or-later
// The end-to-end key holder of one account. The account owns it. For now it holds no keys:
// the initialisation ends at once without end-to-end encryption and nothing is stored.
#pragma once

#include "accountfwd.h"

#include <QObject>

namespace SKV {

class ClientSideEncryption : public QObject
{
    Q_OBJECT

public:
    explicit ClientSideEncryption(QObject *parent = nullptr);

    // Ends with initializationFinished; false when the account has no end-to-end keys to use.
    void initialize(const AccountPtr &account);
    // Drops key material held for the account; nothing is held yet.
    void forgetSensitiveData(const AccountPtr &account);

Q_SIGNALS:
    void initializationFinished(bool isNewMnemonicGenerated);
};

} // namespace SKV
