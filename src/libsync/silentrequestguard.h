// SPDX-License-Identifier: GPL-2.0-or-later
// Ends a request whose connection went dead while the server goes on answering others. A
// request that has had no byte back for silenceMsec, while another request of the account was
// answered after it went quiet, is timed out as its job would time out: its item is tried again
// soon instead of holding the run for the whole time-out, and the manager it went through is
// renewed, for its other connections may be dead too. The cut is a guess: the next try of that
// request, and for a while every request of a kind the server answered late, keeps its job's
// full time-out. Requests the server may take long to carry out keep it always. While requests
// stay silent and nothing else is answered, a light probe goes out at a steady pace on a fresh
// connection. The account owns its guard and tells it of its requests.
#pragma once

#include "slowanswermemory.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVector>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace SKV {

class SilentRequestGuard : public QObject
{
    Q_OBJECT
public:
    // Tests shorten them.
    static int silenceMsec;
    static int probeIntervalMsec;
    static int probeTimeoutMsec;

    explicit SilentRequestGuard(QObject *parent = nullptr);

    void track(QNetworkReply *reply);
    // The server may take long before it answers this request (assembling an upload's chunks,
    // moving or deleting a folder): only its job's own time-out ends it.
    static void exempt(QNetworkReply *reply);
    // The reply was ended by this guard, not by its job's time-out.
    static bool wasCutForSilence(const QNetworkReply *reply);
    // Sends a light request of the account on a fresh connection: while requests stay silent and
    // nothing else is answered, its answer tells dead connections from a server that answers nothing.
    void setProbe(std::function<void()> probe) { _probe = std::move(probe); }

Q_SIGNALS:
    // A request of the manager was cut for silence: its kept connections may be as dead.
    void connectionsLost(QNetworkAccessManager *manager);

private:
    void answered(QNetworkReply *reply);
    void look();
    void probeWhile(bool waiting);

    QVector<QPointer<QNetworkReply>> _replies;
    QTimer _lookTimer;
    QTimer _probeTimer;
    quint64 _answers = 0; // replies of the account that carried an HTTP status
    std::function<void()> _probe;
    SlowAnswerMemory _memory;
};

} // namespace SKV
