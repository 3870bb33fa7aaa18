// SPDX-License-Identifier: GPL-2.0-or-later
// The sharing OCS API of the test server: a per-user store of the shares of the user's items,
// the items shared with the user, and scripted recipients for the sharee search. Passwords
// are kept beside the share objects and never appear in a reply. Owned by the TestServer.
#pragma once

#include "httprequest.h"
#include "httpresponse.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QVector>

#include <functional>

namespace SKV {
namespace Test {

class TestServer;

class SharingApi
{
public:
    explicit SharingApi(TestServer *server);

    // Seeds a share of one of the user's items (it may name another owner in "uid_owner").
    // Missing members get the defaults of a created share; returns the share's id.
    QString addShare(const QString &user, const QJsonObject &share, const QString &password = QString());
    // The user's shares in creation order, and one of them by id (empty when unknown).
    QVector<QJsonObject> shares(const QString &user) const;
    QJsonObject share(const QString &user, const QString &id) const;
    // The password a share holds; empty when it has none.
    QString sharePassword(const QString &user, const QString &id) const;

    // The entries of "shared_with_me" (share objects with "file_target" and "permissions").
    void setSharedWithMe(const QString &user, const QJsonArray &entries) { _sharedWithMe.insert(user, entries); }
    // Recipients of the sharee search, each {"group", "label", "shareType", "shareWith",
    // "shareWithAdditionalInfo"}; group is one of users, groups, emails, remotes, coteries,
    // rooms, lookup (these only when the search asks for the lookup server).
    void setShareeCandidates(const QJsonArray &candidates) { _candidates = candidates; }
    // Recipients worked out per searching user instead (e.g. everyone but that user); unset:
    // the candidates above.
    using ShareeSource = std::function<QJsonArray(const QString &user)>;
    void setShareeSource(const ShareeSource &source) { _shareeSource = source; }
    // Passwords shorter than this are refused with OCS 400 (0: any length).
    void setMinimumPasswordLength(int length) { _minimumPasswordLength = length; }

    // Forgets every share, shared-with-me entry and candidate, and the password rule.
    void clear();

    // Every user's shares (with their passwords) and shared-with-me entries as one document, for
    // a server that keeps its data between runs; restoreState replaces them.
    QJsonObject saveState() const;
    void restoreState(const QJsonObject &state);

    // "POST shares", "PUT sharees" and "PUT sharedwithme" below the control prefix.
    HttpResponse control(const HttpRequest &request, const QString &area);

    // A form body or query as the server reads it: "+" is a space, later names win.
    static QHash<QString, QString> decodeForm(const QByteArray &encoded);
    // The decoded pairs in the order sent.
    static QList<QPair<QString, QString>> decodeFormPairs(const QByteArray &encoded);

private:
    struct StoredShare
    {
        QJsonObject json;
        QString password;
    };

    HttpResponse serve(const HttpRequest &request, const QString &user);
    HttpResponse listShares(const HttpRequest &request, const QString &user, const QHash<QString, QString> &query);
    HttpResponse createShare(const HttpRequest &request, const QString &user);
    HttpResponse updateShare(const HttpRequest &request, const QString &user, StoredShare &share);
    HttpResponse searchSharees(const HttpRequest &request, const QString &user, const QHash<QString, QString> &query) const;
    StoredShare *findShare(const QString &user, const QString &id);
    QJsonObject withDefaults(const QString &user, QJsonObject share, const QString &password);
    QString passwordProblem(const QString &password) const;
    QString recipientLabel(const QString &user, int shareType, const QString &shareWith) const;

    TestServer *_server;
    QHash<QString, QVector<StoredShare>> _shares; // by the user whose items they share
    QHash<QString, QJsonArray> _sharedWithMe;
    QJsonArray _candidates;
    ShareeSource _shareeSource;
    int _minimumPasswordLength = 0;
    int _nextId = 1;
};

} // namespace Test
} // namespace SKV
