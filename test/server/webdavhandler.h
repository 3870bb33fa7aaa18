// SPDX-License-Identifier: GPL-2.0-or-later
// Answers the WebDAV file requests of the test server (PROPFIND, PROPPATCH, GET, HEAD, PUT,
// MKCOL, MOVE, DELETE) on one user's FileTree. Stateless; the server owns the trees.
#pragma once

#include "filetree.h"
#include "httprequest.h"
#include "httpresponse.h"

namespace SKV {
namespace Test {

class WebDavHandler
{
public:
    // davBase is the decoded path prefix of the user's files, such as "/remote.php/dav/files/alice";
    // relPath is the request path below it.
    static HttpResponse handle(const HttpRequest &request, FileTree *tree, const QString &davBase, const QString &relPath);

    // A PUT whose file bytes are given apart from the request, e.g. joined upload chunks.
    static HttpResponse put(const HttpRequest &request, FileTree *tree, const QString &relPath, const FileContent &content);

    // The error body the client's error parsers read.
    static HttpResponse error(int status, const QString &message, const QByteArray &exception = "Sabre\\DAV\\Exception");

    static QByteArray quotedEtag(const FileTree::Node *node);
    static QByteArray httpDate(qint64 secsSinceEpoch);

private:
    static HttpResponse propfind(const HttpRequest &request, FileTree *tree, const QString &davBase, const QString &relPath);
    static HttpResponse proppatch(const HttpRequest &request, FileTree *tree, const QString &davBase, const QString &relPath);
    static HttpResponse get(const HttpRequest &request, FileTree *tree, const QString &relPath);
    static HttpResponse put(const HttpRequest &request, FileTree *tree, const QString &relPath);
    static HttpResponse mkcol(const HttpRequest &request, FileTree *tree, const QString &relPath);
    static HttpResponse move(const HttpRequest &request, FileTree *tree, const QString &davBase, const QString &relPath);
    static HttpResponse remove(const HttpRequest &request, FileTree *tree, const QString &relPath);
    static HttpResponse treeError(FileTree::Error error, const QString &path);
};

} // namespace Test
} // namespace SKV
