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
    QByteArray method = "*"; // "*" matches every method
    QString path; // decoded request path, matched exactly (a trailing "/" is ignored)
    int status = 0; // 0: the normal reply, delivered as below
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    ReplyDelivery delivery;
    int times = -1; // how many requests it hits; -1 for all
};

} // namespace Test
} // namespace SKV
