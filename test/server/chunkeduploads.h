// SPDX-License-Identifier: GPL-2.0-or-later
// The server side of chunked uploads for the test server: upload folders under
// "/remote.php/dav/uploads/<user>/" joined by a MOVE of their ".file" (checked against an "If"
// header), old-protocol chunks PUT next to their target, and answers that complete an upload
// later with a poll URL. Installs its routes on the server it is given; the test owns both.
#pragma once

#include "filetree.h"
#include "httprequest.h"
#include "httpresponse.h"

#include <QHash>
#include <QJsonObject>
#include <QList>

#include <map>
#include <memory>

namespace SKV {
namespace Test {

class TestServer;

class ChunkedUploads
{
public:
    explicit ChunkedUploads(TestServer *server);
    ~ChunkedUploads();

    // The upload folders of a user, one folder per transfer id with one file per chunk.
    FileTree *uploads(const QString &user);

    // An old-protocol chunk the server already holds, as from an interrupted run.
    void addOldChunk(const QString &user, const QString &target, uint transferId, int index, const QByteArray &data);

    // Old-protocol chunks that do not complete the file are answered with an ETag too.
    void setEtagOnEveryChunk(bool enabled) { _etagOnEveryChunk = enabled; }

    // As a plain WebDAV server does: old-protocol chunks are stored as files under their own
    // names, each answered with its ETag only, never joined, and no condition is checked.
    void setChunksAsPlainFiles(bool enabled) { _chunksAsPlainFiles = enabled; }

    // Completing requests answer 202 with a poll URL whose job reports the written file.
    void setAsynchronous(bool asynchronous) { _asynchronous = asynchronous; }

    // Poll answers for a path below pollPrefix(): each GET takes the next body, the last one stays.
    void setPollReplies(const QString &path, const QList<QByteArray> &bodies) { _pollReplies.insert(path, bodies); }
    static QString pollPrefix();

private:
    HttpResponse serveUploads(const HttpRequest &request, const QString &user);
    HttpResponse assemble(const HttpRequest &request, const QString &user, const QString &folder);
    HttpResponse serveFilesPut(const HttpRequest &request, const QString &user);
    HttpResponse storePlainChunk(const HttpRequest &request, const QString &user, const QString &relPath);
    HttpResponse storeOldChunk(const HttpRequest &request, const QString &user, const QString &relPath);
    HttpResponse writeTarget(const HttpRequest &request, const QString &user, const QString &relPath, const FileContent &content,
        const QByteArray &ifMatch);
    HttpResponse servePoll(const HttpRequest &request);

    TestServer *_server;
    bool _asynchronous = false;
    bool _etagOnEveryChunk = false;
    bool _chunksAsPlainFiles = false;
    int _nextPollId = 1;
    std::map<QString, std::unique_ptr<FileTree>> _uploads;
    // Old-protocol chunks by user and target path + transfer id, then chunk number.
    QHash<QString, std::map<int, QByteArray>> _oldChunks;
    QHash<QString, QList<QByteArray>> _pollReplies;
};

} // namespace Test
} // namespace SKV
