// SPDX-License-Identifier: GPL-2.0-or-later
#include "notificationrecorder.h"

#include <QDBusConnection>

namespace SKV {
namespace Test {

namespace {
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

NotificationRecorder::NotificationRecorder(const QStringList &capabilities)
    : _capabilities(capabilities)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object is exported before the name is claimed, so a client that sees the service can
    // already call it. The first step that fails stops the rest and leaves isRegistered() false.
    _registered = bus.isConnected() && bus.registerObject(path, this, QDBusConnection::ExportAllSlots)
        && bus.registerService(service);
}

NotificationRecorder::~NotificationRecorder()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(service);
    bus.unregisterObject(path);
}

QStringList NotificationRecorder::GetCapabilities()
{
    return _capabilities;
}

uint NotificationRecorder::Notify(const QString &appName, uint replacesId, const QString &appIcon,
                                  const QString &summary, const QString &body, const QStringList &actions,
                                  const QVariantMap &hints, int expireTimeout)
{
    // Stored before the signal goes out, so a directly connected slot already finds the call in
    // notifications().
    _notifications.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
    Q_EMIT notified();
    // The id is the new count: 1 for the first call, 2 for the second. A call with a replacesId is
    // appended like the others.
    return uint(_notifications.size());
}

} // namespace Test
} // namespace SKV
