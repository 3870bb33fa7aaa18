// SPDX-License-Identifier: GPL-2.0-or-later
// The bytes one round (one second) of an absolute bandwidth limit may still hand out. The
// bandwidth manager keeps one per direction: it fills it at each round, hands what is left to
// transfers that start within the round and takes back what a finished transfer left unused, so
// that short transfers one after another (chunks, small files) reach the rate set.
#pragma once

#include <QtGlobal>

namespace SKV {

class BandwidthBudget
{
public:
    // Starts a round of limit bytes (0: no absolute limit) shared equally by transfers; the
    // share of each is returned and the rest stays in the round.
    qint64 startRound(qint64 limit, int transfers);
    // Bytes a transfer was given this round and did not use; a round never holds more than
    // its limit.
    void giveBack(qint64 bytes);
    // Takes what is left of the round in equal shares for transfers: one share is returned.
    qint64 takeShare(int transfers);
    qint64 left() const { return _left; }

private:
    qint64 _limit = 0;
    qint64 _left = 0;
};

} // namespace SKV
