// SPDX-License-Identifier: GPL-2.0-or-later
#include "downloadchecksum.h"

#include "backgroundchecksum.h"
#include "checksumcalculator.h"

namespace SKV {

// Hashes a body through one of two backends, chosen once here by the expected size. Exactly one of
// _inline and _background is set, so the other methods test _background alone. A size of exactly
// 1048576 bytes goes inline, 1048577 to the background, and zero or a negative size also goes
// inline.
DownloadChecksum::DownloadChecksum(const QByteArray &checksumType, qint64 expectedSize)
    : _type(checksumType)
{
    if (expectedSize > inlineLimitBytes)
        _background = std::make_unique<BackgroundChecksum>(checksumType);
    else
        _inline = std::make_unique<ChecksumCalculator>(checksumType);
}

// Defined here, where both backends are complete types; the header only declares them, and
// unique_ptr cannot delete an incomplete type.
DownloadChecksum::~DownloadChecksum() = default;

bool DownloadChecksum::isValid() const
{
    return _background ? _background->isValid() : _inline->isValid();
}

void DownloadChecksum::addData(const char *data, qint64 size)
{
    if (size <= 0)
        return;
    _bytesAdded += size;
    if (_background)
        _background->addData(data, size);
    else
        _inline->addData(data, size);
}

QByteArray DownloadChecksum::result()
{
    return _background ? _background->result() : _inline->result();
}

} // namespace SKV
