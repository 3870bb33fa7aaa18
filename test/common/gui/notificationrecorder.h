// SPDX-License-Identifier: GPL-2.0-or-later
// Plays the desktop's notification service on the test's private session bus and records every
// notification sent to it. Registers itself while it lives.
#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

namespace SKV {
namespace Test {

class NotificationRecorder : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notification
    {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };

    explicit NotificationRecorder(const QStringList &capabilities = {});
    ~NotificationRecorder() override;

    bool isRegistered() const { return _registered; }
    QVector<Notification> notifications() const { return _notifications; }

public Q_SLOTS:
    QStringList GetCapabilities();
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout);

Q_SIGNALS:
    void notified();

private:
    QStringList _capabilities;
    QVector<Notification> _notifications;
    bool _registered = false;
};

} // namespace Test
} // namespace SKV
