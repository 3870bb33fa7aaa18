// SPDX-License-Identifier: GPL-2.0-or-later
// Content checksums: the "type:value" header used on the wire and in the journal, the
// supported types (names in protocolconstants.h), and synchronous computation over a streamed device.
// The asynchronous job and the download validator live in their own files.
#pragma once

#include "protocolconstants.h"

#include <QByteArray>
#include <QIODevice>
#include <QLoggingCategory>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcChecksums)

enum class ChecksumAlgorithm { None, Md5, Sha1, Sha256, Sha3_256, Adler32 };

// The algorithm of a type name, ignoring case; None for an empty or unknown name.
ChecksumAlgorithm checksumAlgorithmFromType(const QByteArray &checksumType);

// "type:value", or empty when either part is empty.
QByteArray makeChecksumHeader(const QByteArray &checksumType, const QByteArray &checksum);
// An empty header clears both outputs; a header without ":" is rejected and leaves them alone.
bool parseChecksumHeader(const QByteArray &header, QByteArray *type, QByteArray *checksum);
QByteArray parseChecksumHeaderType(const QByteArray &header);
// The strongest header in a blank-separated list from the server, or empty.
QByteArray findBestChecksum(const QByteArray &checksums);

// Lower-case hex digests of the device from its current position to its end.
// Empty when the device cannot be read to its end.
QByteArray calcCryptoHash(QIODevice *device, ChecksumAlgorithm algorithm);
QByteArray calcMd5(QIODevice *device);
QByteArray calcSha1(QIODevice *device);
// Hex without leading zeros; empty for empty input, which has no Adler-32 checksum.
QByteArray calcAdler32(QIODevice *device);

// Whether uploads send a checksum ("SKARVEL_DISABLE_CHECKSUM_UPLOAD" switches it off).
bool uploadChecksumEnabled();

} // namespace SKV
