// SPDX-License-Identifier: GPL-2.0-or-later
// The server side of the end-to-end encryption API below
// "/ocs/v2.php/apps/end_to_end_encryption/api/v1/": users' certificates (signed by the
// endpoint's own CA through the openssl command line) and wrapped private keys, the server key,
// folders' encrypted flags, folder locks and metadata documents. Announces the capability. The
// test owns the endpoint; it must not outlive its server.
#pragma once

#include "httprequest.h"
#include "httpresponse.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QTemporaryDir>

#include <chrono>

namespace SKV {
namespace Test {

class TestServer;

class E2eEndpoint
{
public:
    static constexpr const char basePath[] = "/ocs/v2.php/apps/end_to_end_encryption/api/v1/";

    explicit E2eEndpoint(TestServer *server);

    // The CA's certificate and its public key, which the server hands out as its key.
    QByteArray caCertificate();
    QByteArray serverKey();
    // Signs a PEM request whose common name is the user; empty when it is not, or is not valid.
    QByteArray signCsr(const QString &user, const QByteArray &csrPem);

    QByteArray certificate(const QString &user) const { return _certificates.value(user); }
    void setCertificate(const QString &user, const QByteArray &pem) { _certificates.insert(user, pem); }
    QByteArray privateKey(const QString &user) const { return _privateKeys.value(user); }
    void setPrivateKey(const QString &user, const QByteArray &wrapped) { _privateKeys.insert(user, wrapped); }

    // The most folder locks held at once since the endpoint was made.
    int maxLocksHeld() const { return _maxLocksHeld; }

    // Locks and metadata documents by file id (its long or numeric form).
    QByteArray lockToken(const QByteArray &fileId) const { return _locks.value(canonicalId(fileId)); }
    void setLockToken(const QByteArray &fileId, const QByteArray &token);

    // A lock runs out this long after it was taken or last renewed, as on a real server: a lock
    // whose token never reached its client is gone after a while. The control endpoint sets it
    // too ("PUT /_control/e2e" with {"lockTimeoutSeconds": n}).
    static constexpr std::chrono::minutes defaultLockTimeout{5};
    void setLockTimeout(std::chrono::milliseconds timeout) { _lockTimeout = timeout; }
    // Lets the locks held now look older by age, so tests need not wait for a time-out.
    void ageLocks(std::chrono::milliseconds age);
    QByteArray metadata(const QByteArray &fileId) const { return _metadata.value(canonicalId(fileId)); }
    bool hasMetadata(const QByteArray &fileId) const { return _metadata.contains(canonicalId(fileId)); }
    void setMetadata(const QByteArray &fileId, const QByteArray &document) { _metadata.insert(canonicalId(fileId), document); }
    void removeMetadata(const QByteArray &fileId) { _metadata.remove(canonicalId(fileId)); }
    static QByteArray canonicalId(const QByteArray &fileId);

    // The CA, certificates, wrapped keys, locks and metadata as one document, for a server that
    // keeps its data between runs (it holds the CA's key: store it for the owner only).
    // restoreState replaces them; false when the CA in the document cannot be used.
    QJsonObject saveState() const;
    bool restoreState(const QJsonObject &state);

private:
    HttpResponse handle(const HttpRequest &request, const QString &user);
    HttpResponse handleFolder(const HttpRequest &request, const QString &user, const QString &kind, const QByteArray &fileId);
    HttpResponse reply(int status, const QJsonValue &data = QJsonValue()) const;
    // PUT, MKCOL, MOVE and DELETE below a locked encrypted folder need that lock's token.
    HttpResponse guardedDav(const HttpRequest &request, const QString &user);
    bool lockAllows(const HttpRequest &request, const QString &user, const QString &relPath) const;
    void takeLock(const QByteArray &fileId, const QByteArray &token);
    void expireLocks();
    HttpResponse control(const HttpRequest &request);
    bool ensureCa();
    QByteArray runOpenssl(const QStringList &arguments, bool *ok = nullptr) const;

    TestServer *_server;
    QTemporaryDir _caDir;
    bool _caMade = false;
    int _serial = 1;
    QHash<QString, QByteArray> _certificates;
    QHash<QString, QByteArray> _privateKeys;
    QHash<QByteArray, QByteArray> _locks;
    QHash<QByteArray, qint64> _lockTakenMs; // on _clock
    QElapsedTimer _clock;
    std::chrono::milliseconds _lockTimeout = defaultLockTimeout;
    QHash<QByteArray, QByteArray> _metadata;
    int _maxLocksHeld = 0;
};

} // namespace Test
} // namespace SKV
