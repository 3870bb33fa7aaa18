// SPDX-License-Identifier: GPL-2.0-or-later
#include "checksumcalculator.h"

#include <openssl/evp.h>
#include <zlib.h>

namespace SKV {

struct ChecksumCalculator::Digest
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ~Digest() { EVP_MD_CTX_free(ctx); }
};

namespace {
const EVP_MD *evpDigest(ChecksumAlgorithm algorithm)
{
    switch (algorithm) {
    case ChecksumAlgorithm::Md5:
        return EVP_md5();
    case ChecksumAlgorithm::Sha1:
        return EVP_sha1();
    case ChecksumAlgorithm::Sha256:
        return EVP_sha256();
    case ChecksumAlgorithm::Sha3_256:
        return EVP_sha3_256();
    case ChecksumAlgorithm::Adler32:
    case ChecksumAlgorithm::None:
        break;
    }
    return nullptr;
}
} // namespace

ChecksumCalculator::ChecksumCalculator(ChecksumAlgorithm algorithm)
    : _algorithm(algorithm)
{
    if (_algorithm == ChecksumAlgorithm::Adler32) {
        _adler = quint32(adler32(0L, Z_NULL, 0));
        _valid = true;
        return;
    }
    const EVP_MD *md = evpDigest(_algorithm);
    if (!md)
        return;
    _digest = std::make_unique<Digest>();
    _valid = _digest->ctx && EVP_DigestInit_ex(_digest->ctx, md, nullptr) == 1;
}

ChecksumCalculator::~ChecksumCalculator() = default;

void ChecksumCalculator::addData(const char *data, qint64 size)
{
    if (!_valid || size <= 0)
        return;
    _bytesAdded += size;
    const auto bytes = reinterpret_cast<const unsigned char *>(data);
    if (_algorithm == ChecksumAlgorithm::Adler32) {
        _adler = quint32(adler32_z(_adler, bytes, size_t(size)));
        return;
    }
    _valid = EVP_DigestUpdate(_digest->ctx, bytes, size_t(size)) == 1;
}

QByteArray ChecksumCalculator::result()
{
    if (!_valid)
        return {};
    _valid = false;
    if (_algorithm == ChecksumAlgorithm::Adler32)
        return _bytesAdded == 0 ? QByteArray() : QByteArray::number(_adler, 16);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (EVP_DigestFinal_ex(_digest->ctx, digest, &digestSize) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char *>(digest), int(digestSize)).toHex();
}

} // namespace SKV
