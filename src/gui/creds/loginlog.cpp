// SPDX-License-Identifier: GPL-2.0-or-later
#include "loginlog.h"

#include <QJsonDocument>

namespace SKV {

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
    if (poll.contains(QStringLiteral("token"))) {
        poll.insert(QStringLiteral("token"), QStringLiteral("***"));
        masked.insert(QStringLiteral("poll"), poll);
    }
    return QString::fromUtf8(QJsonDocument(masked).toJson(QJsonDocument::Compact));
}

} // namespace SKV
