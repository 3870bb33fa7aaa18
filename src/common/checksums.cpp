// SPDX-License-Identifier: GPL-2.0-or-later
#include "checksums.h"

#include "checksumcalculator.h"
#include "envvars.h"

namespace SKV {

// Splits and builds "type:value" checksum headers, maps type names to algorithms and hashes whole
// devices. calcCryptoHash and calcAdler32 both drain their device through readToEnd into a
// ChecksumCalculator and drop the result when reading stopped early. The header functions work on
// the bytes alone, without checking that a value fits its type.
Q_LOGGING_CATEGORY(lcChecksums, "corvane.sync.checksums", QtInfoMsg)

namespace {

// One reused buffer per computation, so memory stays flat whatever the file size. The digest
// block is small enough to stay in cache between the read and the hash.
constexpr int adlerBufferSize = 512000;
constexpr int hashBufferSize = 256 * 1024;

// Feeds the device from its position to its end into consume. False when a read fails or
// yields nothing before the end: a partial checksum would look valid, so none is given.
template <typename Consume>
bool readToEnd(QIODevice *device, int bufferSize, Consume consume)
{
    // Can stay uninitialised because only the n bytes a read has filled are passed on.
    QByteArray buffer(bufferSize, Qt::Uninitialized);
    while (!device->atEnd()) {
        const qint64 n = device->read(buffer.data(), buffer.size());
        if (n <= 0) {
            qCWarning(lcChecksums) << "Reading" << device << "failed:" << device->errorString();
            return false;
        }
        consume(buffer.constData(), n);
    }
    return true;
}

} // namespace

ChecksumAlgorithm checksumAlgorithmFromType(const QByteArray &checksumType)
{
    static const struct
    {
        const char *name;
        ChecksumAlgorithm algorithm;
    } table[] = {
        { Protocol::ChecksumType::md5, ChecksumAlgorithm::Md5 },
        { Protocol::ChecksumType::sha1, ChecksumAlgorithm::Sha1 },
        { Protocol::ChecksumType::sha256, ChecksumAlgorithm::Sha256 },
        { Protocol::ChecksumType::sha3_256, ChecksumAlgorithm::Sha3_256 },
        { Protocol::ChecksumType::adler32, ChecksumAlgorithm::Adler32 },
    };
    if (checksumType.isEmpty())
        return ChecksumAlgorithm::None;
    for (const auto &entry : table) {
        if (qstricmp(checksumType.constData(), entry.name) == 0)
            return entry.algorithm;
    }
    return ChecksumAlgorithm::None;
}

QByteArray makeChecksumHeader(const QByteArray &checksumType, const QByteArray &checksum)
{
    if (checksumType.isEmpty() || checksum.isEmpty())
        return {};
    return checksumType + ':' + checksum;
}

bool parseChecksumHeader(const QByteArray &header, QByteArray *type, QByteArray *checksum)
{
    if (header.isEmpty()) {
        type->clear();
        checksum->clear();
        return true;
    }
    // Only the first colon splits: "MD5:ab:c" gives the type "MD5" and the value "ab:c". The type
    // is not checked against the known names.
    const int colon = header.indexOf(':');
    if (colon < 0)
        return false;
    *type = header.left(colon);
    *checksum = header.mid(colon + 1);
    return true;
}

QByteArray parseChecksumHeaderType(const QByteArray &header)
{
    const int colon = header.indexOf(':');
    // An empty header and one without a colon look the same to the caller here;
    // parseChecksumHeader tells them apart.
    if (colon < 0)
        return {};
    return header.left(colon);
}

QByteArray findBestChecksum(const QByteArray &checksums)
{
    if (checksums.isEmpty())
        return {};
    // Strongest first; upper-casing keeps byte positions, so they apply to the original.
    static const char *const markers[] = { "SHA3-256:", "SHA256:", "SHA1:", "MD5:", "ADLER32:" };
    const QByteArray upper = checksums.toUpper();
    for (const char *marker : markers) {
        // The order of the markers decides, not the position in the list: "MD5:aa SHA1:bb" yields
        // "SHA1:bb". The colon in each marker keeps a type name from matching without a value
        // separator.
        const int start = upper.indexOf(marker);
        if (start < 0)
            continue;
        // The header ends at the next blank or, when none follows, at a "<", so "<c>SHA1:bb</c>"
        // yields "SHA1:bb". With neither, it runs to the end of the input.
        int end = checksums.indexOf(' ', start);
        if (end < 0)
            end = checksums.indexOf('<', start);
        return end < 0 ? checksums.mid(start) : checksums.mid(start, end - start);
    }
    qCWarning(lcChecksums) << "Failed to parse" << checksums;
    return {};
}

QByteArray calcCryptoHash(QIODevice *device, ChecksumAlgorithm algorithm)
{
    // Adler-32 goes through calcAdler32 instead, which has its own buffer size and its own answer
    // for empty input.
    if (algorithm == ChecksumAlgorithm::Adler32)
        return {};
    ChecksumCalculator calculator(algorithm);
    if (!calculator.isValid())
        return {};
    const bool read = readToEnd(device, hashBufferSize, [&](const char *data, qint64 size) { calculator.addData(data, size); });
    return read ? calculator.result() : QByteArray();
}

QByteArray calcMd5(QIODevice *device)
{
    return calcCryptoHash(device, ChecksumAlgorithm::Md5);
}

QByteArray calcSha1(QIODevice *device)
{
    return calcCryptoHash(device, ChecksumAlgorithm::Sha1);
}

QByteArray calcAdler32(QIODevice *device)
{
    // This looks at the whole size, not at what is left after the current position. A device
    // already at its end passes here, but feeds no bytes, and the calculator then returns an empty
    // result as well.
    if (device->size() == 0)
        return {};
    ChecksumCalculator calculator(ChecksumAlgorithm::Adler32);
    const bool read = readToEnd(device, adlerBufferSize, [&](const char *data, qint64 size) { calculator.addData(data, size); });
    return read ? calculator.result() : QByteArray();
}

bool uploadChecksumEnabled()
{
    return !EnvVars::checksumUploadDisabled();
}

} // namespace SKV
