// SPDX-License-Identifier: GPL-2.0-or-later
#include "backgroundchecksum.h"

#include <QtConcurrent>

namespace SKV {

namespace {
// Large enough that handing over costs nothing next to hashing, small enough to stay in cache.
constexpr int blockSize = 1024 * 1024;
// When hashing falls behind the reader, the reader waits rather than queueing the whole file.
constexpr int maxBlocksInFlight = 4;
}

BackgroundChecksum::BackgroundChecksum(const QByteArray &checksumType)
    : _calculator(checksumType)
    , _freeBlocks(maxBlocksInFlight)
    , _valid(_calculator.isValid())
{
    _pool.setMaxThreadCount(1);
    _block.reserve(blockSize);
}

BackgroundChecksum::~BackgroundChecksum()
{
    _pool.waitForDone();
}

void BackgroundChecksum::addData(const char *data, qint64 size)
{
    if (!_valid || size <= 0)
        return;
    _bytesAdded += size;
    _block.append(data, int(size));
    if (_block.size() >= blockSize)
        handOver();
}

void BackgroundChecksum::handOver()
{
    if (_block.isEmpty())
        return;
    _freeBlocks.acquire();
    QtConcurrent::run(&_pool, [this, block = std::move(_block)] {
        _calculator.addData(block.constData(), block.size());
        _freeBlocks.release();
    });
    _block = QByteArray();
    _block.reserve(blockSize);
}

QByteArray BackgroundChecksum::result()
{
    if (!_valid)
        return {};
    handOver();
    _pool.waitForDone();
    _valid = false;
    return _calculator.result();
}

} // namespace SKV
