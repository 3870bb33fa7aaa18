// SPDX-License-Identifier: GPL-2.0-or-later
// A fault scripted for one method and path of the test server: a replacement reply and/or a
// way of delivering it (late, dripping, never, connection dropped). Owned by the TestServer.
#pragma once

#include "replydelivery.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace SKV {
namespace Test {

struct ServerFault
{
    // How path is compared with the decoded request path. Upload folders and chunks have
    // generated names, so a fault may name them by prefix or pattern.
    enum class Match {
        Exact, // equal paths; a trailing "/" is ignored on both
        Prefix, // the request path starts with path as given
        Pattern, // path is a regular expression over the whole request path, without a trailing "/"
    };

    QByteArray method = "*"; // "*" matches every method
    QString path; // decoded request path, matched exactly unless match says otherwise
    int status = 0; // 0: the normal reply, delivered as below
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    ReplyDelivery delivery;
    int times = -1; // how many requests it hits; -1 for all
    Match match = Match::Exact;
    int chunk = -1; // >= 0: only requests whose last path segment is this number (a chunk's name)
    int every = 1; // hits every n-th request that matches, from the n-th on
    int seen = 0; // requests matched so far; kept by the server for every

    // Named set-up, so a test reads what it scripts:
    //   server.addFault(ServerFault::on("PUT", path).answer(500).hits(1));
    static ServerFault on(const QByteArray &method, const QString &path);
    ServerFault &answer(int httpStatus, const QByteArray &replyBody = {});
    ServerFault &header(const QByteArray &name, const QByteArray &value);
    ServerFault &withHeaders(const QList<QPair<QByteArray, QByteArray>> &all);
    ServerFault &deliver(const ReplyDelivery &how);
    ServerFault &deliver(ReplyDelivery::Mode mode, int delayMs = 0);
    ServerFault &hits(int count);
    ServerFault &byPrefix();
    ServerFault &byPattern();
    ServerFault &onChunk(int number);
    ServerFault &everyNth(int n);

    // Whether a request with this method and decoded path is one the fault is for.
    bool matches(const QByteArray &requestMethod, const QString &requestPath) const;
    bool isValid() const;
};

} // namespace Test
} // namespace SKV
