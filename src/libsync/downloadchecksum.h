// SPDX-License-Identifier: GPL-2.0-or-later
// The checksum of a download's body, fed as the body is written so that nobody reads the file
// again to check it. Small bodies are hashed at once on the writing thread; large ones on a
// thread of their own, so that hashing overlaps the transfer. The download job owns it and
// shares it with its GET job.
#pragma once

#include <QByteArray>

#include <memory>

namespace SKV {

class BackgroundChecksum;
class ChecksumCalculator;

class DownloadChecksum
{
public:
    // Bodies up to this size are hashed on the writing thread: a thread hand-off costs more.
    static constexpr qint64 inlineLimitBytes = 1024 * 1024;

    DownloadChecksum(const QByteArray &checksumType, qint64 expectedSize);
    ~DownloadChecksum();
    DownloadChecksum(const DownloadChecksum &) = delete;
    DownloadChecksum &operator=(const DownloadChecksum &) = delete;

    QByteArray type() const { return _type; }
    bool isValid() const;
    qint64 bytesAdded() const { return _bytesAdded; }
    void addData(const char *data, qint64 size);
    // Ends the computation; empty when it failed.
    QByteArray result();

private:
    QByteArray _type;
    qint64 _bytesAdded = 0;
    std::unique_ptr<ChecksumCalculator> _inline;
    std::unique_ptr<BackgroundChecksum> _background;
};

} // namespace SKV
