// SPDX-License-Identifier: GPL-2.0-or-later
// The test server's users and trees as one JSON document (the standalone program's data folder).
#include "testserver.h"

namespace SKV {
namespace Test {

void TestServer::setAppPasswords(const QString &user, const QStringList &appPasswords)
{
    const auto it = _users.find(user);
    if (it != _users.end())
        it->second.appPasswords = appPasswords;
}

QJsonObject TestServer::saveState() const
{
    QJsonArray users;
    for (const auto &entry : _users) {
        const User &user = entry.second;
        users.append(QJsonObject{{QStringLiteral("user"), entry.first},
                                 {QStringLiteral("password"), user.password},
                                 {QStringLiteral("appPasswords"), QJsonArray::fromStringList(user.appPasswords)},
                                 {QStringLiteral("displayName"), user.displayName},
                                 {QStringLiteral("quota"), user.quotaTotal},
                                 {QStringLiteral("tree"), user.tree->toJson()}});
    }
    return QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("users"), users}};
}

bool TestServer::restoreState(const QJsonObject &state, QString *error)
{
    if (state.value(QLatin1String("version")).toInt() != 1 || !state.value(QLatin1String("users")).isArray()) {
        *error = QStringLiteral("not a saved server state");
        return false;
    }
    std::map<QString, User> users;
    for (const QJsonValue &value : state.value(QLatin1String("users")).toArray()) {
        const QJsonObject json = value.toObject();
        const QString name = json.value(QLatin1String("user")).toString();
        if (name.isEmpty() || users.count(name)) {
            *error = QStringLiteral("a user without a name or twice");
            return false;
        }
        User &user = users[name];
        user.password = json.value(QLatin1String("password")).toString();
        for (const QJsonValue &appPassword : json.value(QLatin1String("appPasswords")).toArray())
            user.appPasswords.append(appPassword.toString());
        user.displayName = json.value(QLatin1String("displayName")).toString(name);
        user.quotaTotal = qint64(json.value(QLatin1String("quota")).toDouble(-3));
        user.tree = std::make_unique<FileTree>();
        QString treeError;
        if (!user.tree->fromJson(json.value(QLatin1String("tree")).toObject(), &treeError)) {
            *error = QStringLiteral("files of %1: %2").arg(name, treeError);
            return false;
        }
    }
    _users = std::move(users);
    return true;
}

} // namespace Test
} // namespace SKV
