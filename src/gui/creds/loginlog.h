// SPDX-License-Identifier: GPL-2.0-or-later
// What the browser logins may write to the log of a server reply: the JSON with every token
// and app password replaced by "***".
#pragma once

#include <QJsonObject>
#include <QString>

namespace SKV {

QString maskedForLog(const QJsonObject &object);

} // namespace SKV
