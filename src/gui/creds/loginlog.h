// SPDX-License-Identifier: GPL-2.0-or-later
// What the browser logins may write to the log of a server reply: the JSON with every token
// and app password replaced by "***"; and what they tell when a secret was kept from a redirect.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

namespace SKV {

QString maskedForLog(const QJsonObject &object);

// The user text for a login request whose redirect to another server was not followed.
QString refusedRedirectText(const QUrl &target);

} // namespace SKV
