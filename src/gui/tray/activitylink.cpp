// SPDX-License-Identifier: GPL-2.0-or-later
#include "activitylink.h"

#include <QUrl>

namespace SKV {

// Builds a link from JSON: the label is percent-decoded, so "Mark%20read" becomes "Mark read", and
// missing keys give empty texts or a primary of false.
ActivityLink ActivityLink::createFomJsonObject(const QJsonObject &json)
{
    ActivityLink link;
    link.label = QUrl::fromPercentEncoding(json.value(QLatin1String("label")).toString().toUtf8());
    link.link = json.value(QLatin1String("link")).toString();
    link.verb = json.value(QLatin1String("type")).toString().toUtf8();
    link.primary = json.value(QLatin1String("primary")).toBool();
    return link;
}

} // namespace SKV
