// SPDX-License-Identifier: GPL-2.0-or-later
// A sync fixture whose test server speaks the encryption API and whose account holds the
// shared test keys, with helpers to read what the server stores through the Python peer.
// Each test owns its fixture.
#pragma once

#include "e2eendpoint.h"
#include "syncfixture.h"

#include <QJsonObject>

namespace SKV {
namespace Test {

struct EncryptedSyncFixture
{
    SyncFixture sync;
    E2eEndpoint endpoint{&sync.server()};

    EncryptedSyncFixture();

    QByteArray fileId(const QString &path) { return sync.remote().find(path)->fileId; }
    // The path of the encryption API below the server root for a tail such as "lock/12".
    static QString api(const QString &tail) { return QLatin1String(E2eEndpoint::basePath) + tail; }
    QString numericId(const QString &path);

    // A server folder flagged encrypted whose metadata the peer wrote from spec (see e2epeer.py);
    // every entry of "files" exists under its encrypted name with the given content, or "cipher".
    bool makeEncryptedFolder(const QString &path, const QJsonObject &spec, const QByteArray &content = "cipher");
    // A synced empty folder made encrypted by the client itself.
    bool encryptSyncedFolder(const QString &path);

    // The peer's reading of the folder's metadata ("files" by encrypted name, "checksumOk", "filedrop").
    QJsonObject peerMetadata(const QString &folder);
    // The plain content of an encrypted server file as the peer decrypts it with its entry; empty on failure.
    QByteArray peerDecrypt(const QString &folder, const QString &encryptedName);
    // The same with the entry as peerMetadata() gave it (saves reading the metadata again).
    QByteArray peerDecrypt(const QString &folder, const QString &encryptedName, const QJsonObject &entry);

    // The encryption API requests in order, as "METHOD kind" (e.g. "POST lock").
    QStringList apiRequests();
    // Status 0 passes the request through untouched (useful to let the first of several through).
    void addFault(const QByteArray &method, const QString &path, int status, int times = -1, const QByteArray &body = {});
    // The encryption API's reply to a metadata read, for a fault that serves a given document.
    static QByteArray metadataReply(const QByteArray &document);
};

} // namespace Test
} // namespace SKV
