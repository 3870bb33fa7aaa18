// SPDX-License-Identifier: GPL-2.0-or-later
// Makes the standalone test server a plausible small server for the demo and for trying the
// program by hand: a "files" search provider over the user's own files, activities from the
// server's change log (files created, changed, moved, deleted and shared, and by whom), a
// welcome notification or two, everyone else and the groups as share recipients, predefined
// user statuses, avatars with initials and the file-type and activity icons. The program owns
// it beside its server; the server answers no request once the site is gone.
#pragma once

#include "httprequest.h"
#include "httpresponse.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QVector>

namespace SKV {
namespace Test {

class PushServer;
class TestServer;

class DemoSite : public QObject
{
    Q_OBJECT
public:
    struct Group
    {
        QString id;
        QString displayName;
        QStringList members;
    };

    static constexpr int searchPageSize = 5;
    static constexpr int keptActivities = 500; // per user, the newest

    explicit DemoSite(TestServer *server, const QVector<Group> &groups = {}, QObject *parent = nullptr);

    // Users who have notifications told of new activities and notifications.
    void setPush(PushServer *push);
    // Gives every user who never had them the welcome notifications and a status.
    void welcomeUsers();
    // Lists the apps whose pages the site serves as the server's navigation entries; their
    // addresses are absolute, so this waits until the server listens.
    void listApps();

    // Activities, notifications, statuses and who was welcomed, as one document for a server
    // that keeps its data between runs; restoreState replaces them.
    QJsonObject saveState() const;
    void restoreState(const QJsonObject &state);

    // The "files" provider's page of the user's files and folders whose name holds the term.
    QJsonObject searchFiles(const QString &user, const QString &term, int cursor) const;
    // Share recipients offered to the user: the other users, then the groups.
    QJsonArray shareeCandidates(const QString &user) const;

    // The user whose files a WebDAV request may change (from its path, or for a bulk upload its
    // login name); empty for reading requests, chunks of an upload and others.
    static QString changedFilesUser(const HttpRequest &request);

private:
    // What a user's tree held before a request that may change it: by file id.
    struct Entry
    {
        QString path;
        QByteArray etag;
        bool isDir = false;
    };
    using Snapshot = QHash<qint64, Entry>;

    void onRequestReceived(const HttpRequest &request);
    void onRequestAnswered(const HttpRequest &request, int status);
    void recordFileChanges(const QString &user, const Snapshot &before);
    void recordShare(const HttpRequest &request, const QString &owner);
    Snapshot snapshot(const QString &user) const;
    QJsonObject fileParameter(qint64 id, const QString &path) const;
    QJsonObject userParameter(const QString &user) const;
    void addActivity(const QString &user, const QString &actor, const QString &type, const QString &subjectRich,
                     const QJsonObject &parameters, qint64 objectId, const QString &path, bool isDir, bool withPreview);
    void addNotification(const QString &user, const QString &app, const QString &subject, const QString &message);
    QString displayName(const QString &user) const;
    QString base() const;
    HttpResponse serveAvatar(const HttpRequest &request, const QString &prefix) const;

    TestServer *_server;
    QVector<Group> _groups;
    QPointer<PushServer> _push;
    QString _pendingUser; // the user whose files the request under way may change
    Snapshot _pendingSnapshot;
    qint64 _nextActivityId = 1;
    qint64 _nextNotificationId = 1;
    QStringList _welcomed;
};

} // namespace Test
} // namespace SKV
