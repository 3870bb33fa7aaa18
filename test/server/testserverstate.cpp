// SPDX-License-Identifier: GPL-2.0-or-later
// The test server's users and trees as one JSON document (the standalone program's data folder).
#include "testserver.h"

namespace SKV {
namespace Test {

// Converts the server's users to and from JSON on two levels. userAccount() and restoreUser()
// handle the account fields of one user; saveState() and restoreState() add names and file trees
// for the whole _users map. A field stored by one half must be read by the other, under the same
// key. restoreState() parses everything into a local map first and touches _users only afterwards.
// setAppPasswords() ignores an unknown user instead of creating one.
void TestServer::setAppPasswords(const QString &user, const QStringList &appPasswords)
{
    const auto it = _users.find(user);
    if (it != _users.end())
        it->second.appPasswords = appPasswords;
}

QStringList TestServer::userNames() const
{
    QStringList names;
    for (const auto &entry : _users)
        names.append(entry.first);
    return names;
}

// An unknown user gives an empty object, not an error.
QJsonObject TestServer::userAccount(const QString &user) const
{
    const auto it = _users.find(user);
    if (it == _users.end())
        return QJsonObject();
    return QJsonObject{{QStringLiteral("password"), it->second.password},
                       {QStringLiteral("appPasswords"), QJsonArray::fromStringList(it->second.appPasswords)},
                       {QStringLiteral("displayName"), it->second.displayName},
                       {QStringLiteral("quota"), it->second.quotaTotal}};
}

void TestServer::restoreUser(const QString &name, const QJsonObject &account, std::unique_ptr<FileTree> tree)
{
    // operator[] creates a missing user; for a known one the fields are overwritten in place.
    User &user = _users[name];
    user.password = account.value(QLatin1String("password")).toString();
    user.appPasswords.clear();
    for (const QJsonValue &appPassword : account.value(QLatin1String("appPasswords")).toArray())
        user.appPasswords.append(appPassword.toString());
    user.displayName = account.value(QLatin1String("displayName")).toString(name);
    // The fallback -3 equals the default of User::quotaTotal, so a document without a quota
    // restores a user as a new one starts.
    user.quotaTotal = qint64(account.value(QLatin1String("quota")).toDouble(-3));
    // The previous tree is destroyed here, so pointers into it must not be kept across a restore.
    user.tree = std::move(tree);
}

QJsonObject TestServer::saveState() const
{
    QJsonArray users;
    for (const auto &entry : _users) {
        QJsonObject json = userAccount(entry.first);
        json.insert(QStringLiteral("user"), entry.first);
        // Every user needs a tree at this point; the pointer is not checked.
        json.insert(QStringLiteral("tree"), entry.second.tree->toJson());
        users.append(json);
    }
    return QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("users"), users}};
}

bool TestServer::restoreState(const QJsonObject &state, QString *error)
{
    // A missing or non-numeric version reads as 0 and is refused like a wrong one.
    if (state.value(QLatin1String("version")).toInt() != 1 || !state.value(QLatin1String("users")).isArray()) {
        *error = QStringLiteral("not a saved server state");
        return false;
    }
    // First pass: a failure returns while only this local map has been filled, which keeps the
    // running users intact.
    std::map<QString, std::unique_ptr<FileTree>> trees;
    const QJsonArray users = state.value(QLatin1String("users")).toArray();
    for (const QJsonValue &value : users) {
        const QJsonObject json = value.toObject();
        const QString name = json.value(QLatin1String("user")).toString();
        // trees holds the names accepted so far, so it also detects a repeated one. An array
        // element that is no object has an empty name and fails here too.
        if (name.isEmpty() || trees.count(name)) {
            *error = QStringLiteral("a user without a name or twice");
            return false;
        }
        auto tree = std::make_unique<FileTree>();
        QString treeError;
        if (!tree->fromJson(json.value(QLatin1String("tree")).toObject(), &treeError)) {
            *error = QStringLiteral("files of %1: %2").arg(name, treeError);
            return false;
        }
        trees[name] = std::move(tree);
    }
    // Nothing below reports an error any more. Users absent from the document are dropped.
    _users.clear();
    for (const QJsonValue &value : users) {
        const QJsonObject json = value.toObject();
        const QString name = json.value(QLatin1String("user")).toString();
        // Names are unique after the first pass, so each tree is moved out exactly once.
        restoreUser(name, json, std::move(trees[name]));
    }
    return true;
}

} // namespace Test
} // namespace SKV
