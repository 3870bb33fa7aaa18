// SPDX-License-Identifier: GPL-2.0-or-later
#include "loginlog.h"

#include "utility.h"

#include <QCoreApplication>
#include <QJsonDocument>

namespace SKV {

// Prepares login data for the log and for the user. Secrets are recognised by their key name and
// replaced in a copy, so the caller's JSON keeps its real values.
QString maskedForLog(const QJsonObject &object)
{
    QJsonObject masked = object;
    for (const char *key : {"access_token", "refresh_token", "token", "appPassword"}) {
        const QString name = QLatin1String(key);
        if (masked.contains(name))
            masked.insert(name, QStringLiteral("***"));
    }
    // The poll token also sits one level down, under "poll".
    QJsonObject poll = masked.value(QStringLiteral("poll")).toObject();
    // A reply without "poll" yields an empty object here, and the test keeps an invented "poll"
    // out of the log.
    if (poll.contains(QStringLiteral("token"))) {
        poll.insert(QStringLiteral("token"), QStringLiteral("***"));
        masked.insert(QStringLiteral("poll"), poll);
    }
    return QString::fromUtf8(QJsonDocument(masked).toJson(QJsonDocument::Compact));
}

// User info, path and query are cut off because they may repeat parts of the login; the rest is
// escaped for the rich text.
QString refusedRedirectText(const QUrl &target)
{
    return QCoreApplication::translate("SKV::LoginLog",
        "The server redirected the login to another server, <em>%1</em>; the login's secret was not sent there. "
        "Check the server address, or ask the server's administrator.")
        .arg(Utility::escape(target.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery).toDisplayString()));
}

} // namespace SKV
