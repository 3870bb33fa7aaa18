// SPDX-License-Identifier: GPL-2.0-or-later
// The access manager that HttpCredentials create for their account: puts the Basic or Bearer
// authorization and the client certificate on each request and marks requests sent while an
// OAuth2 token is being refreshed. The account owns it; it only watches its credentials.
#pragma once

#include "accessmanager.h"

#include <QPointer>

namespace SKV {

class HttpCredentials;

class HttpCredentialsAccessManager : public AccessManager
{
    Q_OBJECT
public:
    HttpCredentialsAccessManager(const HttpCredentials *credentials, QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData = nullptr) override;

private:
    QPointer<const HttpCredentials> _credentials;
};

} // namespace SKV
