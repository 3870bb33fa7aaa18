// SPDX-License-Identifier: GPL-2.0-or-later
// A QApplication that knows whether an instance of the same application id already runs for
// this user, can send that instance a text message and reports messages sent to it. Running
// instances are listed in a small table shared through a memory-mapped file in the private
// runtime folder; the application owns its own peer.
#pragma once

#include <QApplication>

class QFile;

namespace SharedTools {

class QtLocalPeer;

class QtSingleApplication : public QApplication
{
    Q_OBJECT
public:
    // Room in the instance table: 127 process ids and the terminating 0.
    static constexpr int instanceTableSize = 1024;

    QtSingleApplication(const QString &id, int &argc, char **argv);
    ~QtSingleApplication() override;

    bool isRunning(qint64 pid = -1);
    // The process id of the instance found running at construction; -1 when none.
    qint64 runningInstancePid() const { return _firstPeer; }
    // The socket a message to that instance goes through.
    QString runningInstanceSocket() const;
    QString applicationId() const { return _appId; }
    void setBlock(bool value) { _block = value; }

    void setActivationWindow(QWidget *window, bool activateOnMessage = true);
    QWidget *activationWindow() const { return _activationWindow; }

public Q_SLOTS:
    bool sendMessage(const QString &message, int timeout = 5000, qint64 pid = -1);
    void activateWindow();

Q_SIGNALS:
    void messageReceived(const QString &message, QObject *socket);

private:
    QString peerId(qint64 pid) const;
    QString instancesLockFileName() const;
    bool openInstanceTable();
    void registerInstance(qint64 *pids, bool attached);

    qint64 _firstPeer = -1;
    QFile *_instances = nullptr; // the table's file, mapped while the application lives
    qint64 *_pids = nullptr;
    QtLocalPeer *_pidPeer = nullptr;
    QWidget *_activationWindow = nullptr;
    QString _appId;
    bool _block = false;
};

} // namespace SharedTools
