// SPDX-License-Identifier: GPL-2.0-or-later
// A request of the older "|"-separated asynchronous form. No command of that form exists, so
// the server only ever rejects these. Held through a shared pointer that deletes it later.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace SKV {

class SocketListener;

class SocketApiJob : public QObject
{
    Q_OBJECT
public:
    SocketApiJob(const QString &jobId, const QSharedPointer<SocketListener> &listener, const QJsonObject &arguments);

    QString jobId() const { return _jobId; }
    QJsonObject arguments() const { return _arguments; }

    // Sends "REJECT|<id>|<reason>".
    void reject(const QString &reason);

private:
    QString _jobId;
    QSharedPointer<SocketListener> _listener;
    QJsonObject _arguments;
};

} // namespace SKV
