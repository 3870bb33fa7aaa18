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

    // Any reply with an HTTP status, whatever it says, ends the silence.
    void answered();
    // A request cut off by its time-out; its id counts once, however many items it carried.
    void timedOut(const QByteArray &requestId);
    bool serverSilent() const;

private:
    int _limit;
    QSet<QByteArray> _timedOut;
};

} // namespace SKV
