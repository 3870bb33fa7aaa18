// SPDX-License-Identifier: GPL-2.0-or-later
// A checksum fed piece by piece, for data that is read once for another purpose (an upload's
// chunks) and hashed on the way. Owned by whoever reads the data.
#pragma once

#include "checksums.h"

#include <QByteArray>

#include <memory>

namespace SKV {

class ChecksumCalculator
{
public:
    explicit ChecksumCalculator(ChecksumAlgorithm algorithm);
    explicit ChecksumCalculator(const QByteArray &checksumType)
        : ChecksumCalculator(checksumAlgorithmFromType(checksumType))
    {
    }
    ~ChecksumCalculator();
    ChecksumCalculator(const ChecksumCalculator &) = delete;
    ChecksumCalculator &operator=(const ChecksumCalculator &) = delete;

    // False for an unknown type or when the digest could not be set up.
    bool isValid() const { return _valid; }
    qint64 bytesAdded() const { return _bytesAdded; }

    void addData(const char *data, qint64 size);
    // Lower-case hex, as computeNow gives it; empty when invalid or for Adler-32 of no data.
    // Ends the computation.
    QByteArray result();

private:
    struct Digest;
    ChecksumAlgorithm _algorithm = ChecksumAlgorithm::None;
    std::unique_ptr<Digest> _digest;
    quint32 _adler = 1;
    qint64 _bytesAdded = 0;
    bool _valid = false;
};

} // namespace SKV
