// SPDX-License-Identifier: GPL-2.0-or-later
// A checksum fed on the reading thread and computed on a thread of its own, so that hashing adds
// nothing to the time between two reads. Bytes go over in blocks, in order. Shared by an upload
// job and the devices of its chunks.
#pragma once

#include "checksumcalculator.h"

#include <QByteArray>
#include <QSemaphore>
#include <QThreadPool>

namespace SKV {

class BackgroundChecksum
{
public:
    explicit BackgroundChecksum(const QByteArray &checksumType);
    ~BackgroundChecksum();
    BackgroundChecksum(const BackgroundChecksum &) = delete;
    BackgroundChecksum &operator=(const BackgroundChecksum &) = delete;

    bool isValid() const { return _valid; }
    // Bytes handed over so far.
    qint64 bytesAdded() const { return _bytesAdded; }
    void addData(const char *data, qint64 size);
    // Waits for the hashing thread (a few blocks behind at most) and ends the computation.
    QByteArray result();

private:
    void handOver();

    ChecksumCalculator _calculator; // touched by the pool's thread only, until result()
    QThreadPool _pool; // one thread: blocks are hashed in the order given
    QSemaphore _freeBlocks; // bounds the blocks waiting to be hashed, so memory stays flat
    QByteArray _block;
    qint64 _bytesAdded = 0;
    bool _valid = false;
};

} // namespace SKV
