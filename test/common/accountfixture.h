// SPDX-License-Identifier: GPL-2.0-or-later
// What the account tests share: the test server's paths for the user alice and faults that
// hold a reply back.
#pragma once

#include "serverfault.h"

#include <QString>

namespace SKV {
namespace Test {
namespace AccountPaths {
const QString status = QStringLiteral("/status.php");
const QString davRoot = QStringLiteral("/remote.php/dav/files/alice/");
const QString capabilities = QStringLiteral("/ocs/v1.php/cloud/capabilities");
const QString user = QStringLiteral("/ocs/v1.php/cloud/user");
const QString avatar = QStringLiteral("/remote.php/dav/avatars/alice/128.png");
const QString navigationApps = QStringLiteral("/ocs/v2.php/core/navigation/apps");
} // namespace AccountPaths

inline ServerFault statusFault(const QByteArray &method, const QString &path, int status)
{
    ServerFault fault;
    fault.method = method;
    fault.path = path;
    fault.status = status;
    return fault;
}

// The request is taken and never answered.
inline ServerFault silentFault(const QByteArray &method, const QString &path)
{
    ServerFault fault = statusFault(method, path, 0);
    fault.delivery.mode = ReplyDelivery::Mode::NoReply;
    return fault;
}

} // namespace Test
} // namespace SKV
