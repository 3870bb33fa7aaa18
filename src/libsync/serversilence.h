// SPDX-License-Identifier: GPL-2.0-or-later
// Whether the server has stopped answering. One request cut off by its time-out fails only its
// own item and the run goes on; several cut off in a row with no answer between them mean the
// server answers nothing, and a run that went on would wait out every remaining item's
// time-out in turn. Every network job of the account reports here.
#pragma once

#include <QByteArray>
#include <QSet>

namespace SKV {

class ServerSilence
{
public:
    explicit ServerSilence(int timeOutsInARow);

    // Taken when a request is sent, and handed back with its time-out.
    quint64 mark() const { return _answers; }
    // Any reply with an HTTP status, whatever it says, ends the silence.
    void answered();
    // A request cut off by its time-out; its id counts once, however many items it carried. It
    // counts only when nothing was answered since it was sent: a server that answered others
    // meanwhile is not silent, only that request's connection was.
    void timedOut(const QByteArray &requestId, quint64 markWhenSent);
    bool serverSilent() const;

private:
    int _limit;
    quint64 _answers = 0;
    QSet<QByteArray> _timedOut;
};

} // namespace SKV
