// SPDX-License-Identifier: GPL-2.0-or-later
// The access manager that web-flow credentials make for their account: adds Basic
// authorization and the client certificate to the account's own requests. The account owns
// it; it only watches the credentials and adds nothing once they are gone.
#pragma once

#include "accessmanager.h"

#include <QPointer>

namespace SKV {

class WebFlowCredentials;

class WebFlowCredentialsAccessManager : public AccessManager
{
public:
    WebFlowCredentialsAccessManager(const WebFlowCredentials *credentials, QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData = nullptr) override;

private:
    QPointer<const WebFlowCredentials> _credentials;
};

} // namespace SKV
