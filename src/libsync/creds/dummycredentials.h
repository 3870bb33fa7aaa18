// SPDX-License-Identifier: GPL-2.0-or-later
// Placeholder login an account uses until a real kind is chosen: no user, no secret, and a
// plain access manager. Owned by its account like every credentials object.
#pragma once

#include "abstractcredentials.h"

namespace SKV {

class DummyCredentials : public AbstractCredentials
{
    Q_OBJECT

public:
    QString authType() const override;
    QString user() const override;
    QString password() const override;
    QNetworkAccessManager *createQNAM() const override;
    bool ready() const override;
    bool stillValid(QNetworkReply *reply) override;
    void fetchFromKeychain() override;
    void askFromUser() override;
    void persist() override;
    void invalidateToken() override;
    void forgetSensitiveData() override;

    QString _user;
    QString _password;
};

} // namespace SKV
