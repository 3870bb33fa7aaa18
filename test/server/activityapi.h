// SPDX-License-Identifier: GPL-2.0-or-later
// The activity, notification and chat OCS APIs of the test server: scripted activities paged
// with "since" and "limit", notifications with an ETag, and a chat that stores the messages
// posted into it. Owned by the TestServer.
#pragma once

#include "httprequest.h"
#include "httpresponse.h"

#include <QHash>
#include <QJsonArray>
#include <QVector>

namespace SKV {
namespace Test {

class TestServer;

class ActivityApi
{
public:
    struct ChatMessage
    {
        QString user;
        QString token;
        QString message;
        QString replyTo;
    };

    explicit ActivityApi(TestServer *server);

    // A user's activities in the server's order (newest first), each with an "activity_id".
    void setActivities(const QString &user, const QJsonArray &activities) { _activities.insert(user, activities); }
    QJsonArray activities(const QString &user) const { return _activities.value(user); }
    // A user's notifications, each with a "notification_id"; the list's ETag follows its content.
    void setNotifications(const QString &user, const QJsonArray &notifications) { _notifications.insert(user, notifications); }
    QJsonArray notifications(const QString &user) const { return _notifications.value(user); }
    QByteArray notificationsEtag(const QString &user) const;
    // Every message posted into a chat, in order.
    const QVector<ChatMessage> &chatMessages() const { return _chatMessages; }

    // "PUT activities/<user>" and "PUT notifications/<user>" below the control prefix, each
    // with the JSON array that replaces the user's list.
    HttpResponse control(const HttpRequest &request, const QString &area, const QString &user);

private:
    HttpResponse serveActivities(const HttpRequest &request, const QString &user) const;
    HttpResponse serveNotifications(const HttpRequest &request, const QString &user);
    HttpResponse deleteNotification(const HttpRequest &request, const QString &user);
    HttpResponse postChatMessage(const HttpRequest &request, const QString &user);

    TestServer *_server;
    QHash<QString, QJsonArray> _activities;
    QHash<QString, QJsonArray> _notifications;
    QVector<ChatMessage> _chatMessages;
};

} // namespace Test
} // namespace SKV
