// SPDX-License-Identifier: GPL-2.0-or-later
#include "bandwidthbudget.h"

namespace SKV {

// Counts the bytes left in one round, as equal shares are taken and unused bytes come back.
qint64 BandwidthBudget::startRound(qint64 limit, int transfers)
{
    _limit = qMax<qint64>(0, limit);
    _left = _limit;
    return takeShare(transfers);
}

void BandwidthBudget::giveBack(qint64 bytes)
{
    if (bytes > 0)
        _left = qMin(_limit, _left + bytes);
}

qint64 BandwidthBudget::takeShare(int transfers)
{
    if (transfers <= 0)
        return 0;
    // Rounded down: 100 bytes for 3 transfers give 33 each and 1 stays.
    const qint64 share = _left / transfers;
    _left -= share * transfers;
    return share;
}

} // namespace SKV
