// SPDX-License-Identifier: GPL-2.0-or-later
#include "abstractcredentials.h"

#include "asserts.h"

#include <QUrl>

namespace SKV {

// Holds what the kinds of login share: the one-time binding to an account, a default that leaves
// failed jobs alone, and the rule by which keychain entries are named.
Q_LOGGING_CATEGORY(lcCredentials, "corvane.sync.credentials", QtInfoMsg)

AbstractCredentials::AbstractCredentials() = default;

void AbstractCredentials::setAccount(Account *account)
{
    ENFORCE_X(!_account, "should only setAccount once");
    _account = account;
}

bool AbstractCredentials::retryIfNeeded(AbstractNetworkJob *)
{
    return false;
}

QString AbstractCredentials::keychainKey(const QString &url, const QString &user, const QString &accountId)
{
    if (url.isEmpty()) {
        qCWarning(lcCredentials) << "Empty url in keyChain, error!";
        return QString();
    }
    if (user.isEmpty()) {
        qCWarning(lcCredentials) << "Error: User is empty!";
        return QString();
    }

    // A password in the URL must not become part of an entry name that anyone can list.
    const QUrl parsed(url);
    QString u = parsed.userInfo().isEmpty() ? url : parsed.toString(QUrl::RemoveUserInfo);
    // Makes a URL with and without the final slash lead to the same entry.
    if (!u.endsWith(QLatin1Char('/')))
        u.append(QLatin1Char('/'));

    // User "ann" and id "2" give a key that starts with "ann:" and ends with "/:2".
    QString key = user + QLatin1Char(':') + u;
    if (!accountId.isEmpty())
        key += QLatin1Char(':') + accountId;
    return key;
}

} // namespace SKV
