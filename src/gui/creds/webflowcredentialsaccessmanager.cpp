// SPDX-License-Identifier: GPL-2.0-or-later
#include "webflowcredentialsaccessmanager.h"

#include "creds/httpcredentials.h"
#include "webflowcredentials.h"

#include <QSslConfiguration>

namespace SKV {

// Copies each outgoing request and adds the login and TLS client certificate as they are at that
// moment, so a new password takes effect with the next request.
WebFlowCredentialsAccessManager::WebFlowCredentialsAccessManager(const WebFlowCredentials *credentials, QObject *parent)
    : AccessManager(parent)
    , _credentials(credentials)
{
}

QNetworkReply *WebFlowCredentialsAccessManager::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    QNetworkRequest req(request);
    // The mark holds back the login only; the client certificate is still added.
    const bool withCredentials = !req.attribute(HttpCredentials::NoCredentialsAttribute, false).toBool();

    if (withCredentials && _credentials && !_credentials->password().isEmpty()) {
        // Sent up front, without waiting for a challenge; user anna with password pw gives anna:pw
        // before encoding.
        const QByteArray userPassword = _credentials->user().toUtf8() + ':' + _credentials->password().toUtf8();
        req.setRawHeader("Authorization", "Basic " + userPassword.toBase64());
    }

    if (_credentials && !_credentials->_clientSslKey.isNull() && !_credentials->_clientSslCertificate.isNull()) {
        QSslConfiguration sslConfiguration = req.sslConfiguration();
        sslConfiguration.setLocalCertificate(_credentials->_clientSslCertificate);
        sslConfiguration.setPrivateKey(_credentials->_clientSslKey);
        // This call replaces the whole list, so the defaults are included, or servers with
        // ordinary certificates would fail.
        sslConfiguration.setCaCertificates(QSslConfiguration::defaultConfiguration().caCertificates() + _credentials->_clientSslCaCertificates);
        req.setSslConfiguration(sslConfiguration);
    }

    // The base takes all of the above off again for any origin but the account's.
    return AccessManager::createRequest(op, req, outgoingData);
}

} // namespace SKV
