// SPDX-License-Identifier: GPL-2.0-or-later
// The server side of bulk upload: POST "/remote.php/dav/bulk" with a multipart/related body,
// one part per file, each naming its file in its own headers. Files go into the user's
// FileTree; the JSON reply is keyed by each part's "X-File-Path". The test owns the endpoint;
// it must not outlive its server.
#pragma once

#include "filetree.h"
#include "httprequest.h"
#include "httpresponse.h"

#include <QHash>
#include <QJsonObject>
#include <QVector>

namespace SKV {
namespace Test {

class TestServer;

class BulkUploadEndpoint
{
public:
    struct Part
    {
        QList<HttpRequest::Header> headers; // in the order sent
        QByteArray body;

        QByteArray header(const QByteArray &name) const;
    };

    // Registers the route and announces bulk upload in the server's capabilities.
    explicit BulkUploadEndpoint(TestServer *server);

    // The parts of a multipart/related body; false with an error text when it is malformed.
    static bool parseMultipart(const QByteArray &contentType, const QByteArray &body, QVector<Part> *parts,
                               QString *error);

    // Answers one bulk request on a tree; the parts are handed back for the log.
    HttpResponse handle(const HttpRequest &request, FileTree *tree, QVector<Part> *parts = nullptr) const;

    // The parts of every bulk request received, in order.
    const QVector<QVector<Part>> &received() const { return _received; }
    void clearReceived() { _received.clear(); }

    // Replaces the reply entry of one file path (the "X-File-Path" value); the file is not
    // stored. An empty object leaves the file out of the reply.
    void setEntry(const QString &filePath, const QJsonObject &entry) { _entries.insert(filePath, entry); }
    void clearEntries() { _entries.clear(); }

private:
    QJsonObject storeFile(const Part &part, FileTree *tree) const;

    TestServer *_server;
    QVector<QVector<Part>> _received;
    QHash<QString, QJsonObject> _entries;
};

} // namespace Test
} // namespace SKV
