// SPDX-License-Identifier: GPL-2.0-or-later
// Ends a request whose connection went dead while the server goes on answering others. A
// request that has had no byte back for silenceMsec, while another request of the account was
// answered after it went quiet, is timed out as its job would time out: its item is tried again
// soon instead of holding the run for the whole time-out. Requests the server may take long to
// carry out keep their full time-out. The account owns its guard and tells it of its requests.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVector>

#include <functional>

class QNetworkReply;

namespace SKV {

class SilentRequestGuard : public QObject
{
    Q_OBJECT
public:
    // Tests shorten it.
    static int silenceMsec;

    explicit SilentRequestGuard(QObject *parent = nullptr);

    void track(QNetworkReply *reply);
    // The server may take long before it answers this request (assembling an upload's chunks,
    // moving or deleting a folder): only its job's own time-out ends it.
    static void exempt(QNetworkReply *reply);
    // Sends a light request of the account: while requests stay silent and nothing else is
    // answered, its answer tells a dead connection from a server that answers nothing.
    void setProbe(std::function<void()> probe) { _probe = std::move(probe); }

private:
    void noteAnswer();
    void look();

    QVector<QPointer<QNetworkReply>> _replies;
    QTimer _lookTimer;
    quint64 _answers = 0; // replies of the account that carried an HTTP status
    bool _waitingForAnswer = false; // a request is silent for long enough; an answer decides
    std::function<void()> _probe;
    quint64 _probedAt = ~quint64(0); // _answers when the last probe went out: one probe per answer
};

} // namespace SKV
