// SPDX-License-Identifier: GPL-2.0-or-later
#include "httpcredentialsaccessmanager.h"

#include "httpcredentials.h"

#include <QNetworkReply>
#include <QSslConfiguration>

namespace SKV {

HttpCredentialsAccessManager::HttpCredentialsAccessManager(const HttpCredentials *credentials, QObject *parent)
    : AccessManager(parent)
    , _credentials(credentials)
{
}

QNetworkReply *HttpCredentialsAccessManager::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    QNetworkRequest req(request);
    const bool withCredentials = !req.attribute(HttpCredentials::NoCredentialsAttribute).toBool();

    if (withCredentials) {
        if (_credentials && !_credentials->password().isEmpty()) {
            if (_credentials->isUsingOAuth()) {
                req.setRawHeader("Authorization", "Bearer " + _credentials->password().toUtf8());
            } else {
                const QByteArray userPassword = _credentials->user().toUtf8() + ':' + _credentials->password().toUtf8();
                req.setRawHeader("Authorization", "Basic " + userPassword.toBase64());
            }
        } else if (!req.url().password().isEmpty()) {
            req.setRawHeader("Authorization", "Basic " + req.url().userInfo().toUtf8().toBase64());
        }
    }

    if (_credentials && !_credentials->_clientSslKey.isNull() && !_credentials->_clientSslCertificate.isNull()) {
        QSslConfiguration sslConfiguration = req.sslConfiguration();
        sslConfiguration.setLocalCertificate(_credentials->_clientSslCertificate);
        sslConfiguration.setPrivateKey(_credentials->_clientSslKey);
        req.setSslConfiguration(sslConfiguration);
    }

    // The base removes all of the above again for any origin but the account's.
    QNetworkReply *reply = AccessManager::createRequest(op, req, outgoingData);

    // Sent with the old token, this request will fail; its job resends it after the refresh.
    // Requests without the credentials are not helped by a refresh and are left alone.
    if (withCredentials && _credentials && _credentials->_isRenewingOAuthToken)
        reply->setProperty(HttpCredentials::needRetryProperty, true);

    return reply;
}

} // namespace SKV
