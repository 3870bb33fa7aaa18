// SPDX-License-Identifier: GPL-2.0-or-later
// The network access manager every request of an account leaves through: it decorates each
// request (user agent, Accept, request id, HTTP/2) and logs it. The account owns its managers
// (the main one and those of file transfers); the main one owns the account's cookie jar, the
// others borrow it.
#pragma once

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

class QAuthenticator;

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcAccessManager)

class AccessManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit AccessManager(QObject *parent = nullptr);

    // Set to true on a request that carries a secret of its own in its body or headers (a
    // token, a password, a key): it goes to no other origin than the one it was sent to, not
    // even by a redirect, because unlike the account's authorization such a secret cannot be
    // taken off on the way.
    static constexpr QNetworkRequest::Attribute CarriesSecretAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 1);
    static bool carriesSecret(const QNetworkRequest &request);

    static QByteArray generateRequestId();

    // The account's origin. Requests to any other scheme, host or port leave without
    // authorization, cookies or client certificate. Unset means no restriction.
    void setCredentialsOrigin(const QUrl &origin);
    QUrl credentialsOrigin() const { return _credentialsOrigin; }
    bool isCredentialsOrigin(const QUrl &url) const;
    // Whether the reply came from its manager's credentials origin; true for other managers.
    static bool isFromCredentialsOrigin(const QNetworkReply *reply);
    // The URL's port, or the default port of its scheme (http and ws 80, https and wss 443).
    static int effectivePort(const QUrl &url);
    // Same scheme, host and port.
    static bool isSameOrigin(const QUrl &a, const QUrl &b);
    // The target of a redirect that the reply's request was not allowed to follow because it
    // carries a secret and the target is another origin; empty otherwise.
    static QUrl refusedRedirectTarget(const QNetworkReply *reply);

Q_SIGNALS:
    // authenticationRequired() for a reply from the account's own origin only: the one that
    // credentials answer. A challenge from any other host, such as the target of a redirect,
    // stays unanswered.
    void credentialsChallenge(QNetworkReply *reply, QAuthenticator *authenticator);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData = nullptr) override;

private:
    QUrl _credentialsOrigin;
};

} // namespace SKV
