// SPDX-License-Identifier: GPL-2.0-or-later
#include "serversilence.h"

namespace SKV {

// Keeps the ids of timed-out requests in a set that an answer empties, and uses the answer count
// to drop time-outs of older requests.
ServerSilence::ServerSilence(int timeOutsInARow)
    : _limit(timeOutsInARow)
{
}

void ServerSilence::answered()
{
    ++_answers;
    _timedOut.clear();
}

void ServerSilence::timedOut(const QByteArray &requestId, quint64 markWhenSent)
{
    if (markWhenSent != _answers)
        return;
    _timedOut.insert(requestId);
}

bool ServerSilence::serverSilent() const
{
    return _timedOut.size() >= _limit;
}

} // namespace SKV
