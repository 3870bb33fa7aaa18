// SPDX-License-Identifier: GPL-2.0-or-later
// The console form of the single-instance application: one peer for the application id and
// no instance table.
#pragma once

#include <QCoreApplication>

namespace SharedTools {

class QtLocalPeer;

class QtSingleCoreApplication : public QCoreApplication
{
    Q_OBJECT
public:
    QtSingleCoreApplication(const QString &id, int &argc, char **argv);

    bool isRunning();
    QString id() const;

public Q_SLOTS:
    bool sendMessage(const QString &message, int timeout = 5000);

Q_SIGNALS:
    void messageReceived(const QString &message, QObject *socket);

private:
    QtLocalPeer *_peer;
};

} // namespace SharedTools
