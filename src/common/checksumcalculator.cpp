// SPDX-License-Identifier: GPL-2.0-or-later
#include "checksumcalculator.h"

#include <openssl/evp.h>
#include <zlib.h>

namespace SKV {

// Hashes data fed in pieces, with zlib for Adler-32 and an OpenSSL digest context for the other
// algorithms. The constructor picks the engine and sets _valid, addData feeds it and clears _valid
// when OpenSSL reports an error, and result turns the state into hex and clears _valid, so an
// object serves one computation. Digest keeps the OpenSSL context out of the header and frees it
// with the calculator.
struct ChecksumCalculator::Digest
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ~Digest() { EVP_MD_CTX_free(ctx); }
};

namespace {
// Fetched once per process: initialising a context with the built-in digest objects makes
// OpenSSL 3 look the implementation up again for every file.
const EVP_MD *fetchedDigest(const char *name, const EVP_MD *builtIn)
{
    // The fetched object is never released: evpDigest keeps it in a static until the process ends.
    // A null fetch falls back to the built-in object.
    EVP_MD *fetched = EVP_MD_fetch(nullptr, name, nullptr);
    return fetched ? fetched : builtIn;
}

const EVP_MD *evpDigest(ChecksumAlgorithm algorithm)
{
    switch (algorithm) {
    case ChecksumAlgorithm::Md5: {
        static const EVP_MD *md = fetchedDigest("MD5", EVP_md5());
        return md;
    }
    case ChecksumAlgorithm::Sha1: {
        static const EVP_MD *md = fetchedDigest("SHA1", EVP_sha1());
        return md;
    }
    case ChecksumAlgorithm::Sha256: {
        static const EVP_MD *md = fetchedDigest("SHA256", EVP_sha256());
        return md;
    }
    case ChecksumAlgorithm::Sha3_256: {
        static const EVP_MD *md = fetchedDigest("SHA3-256", EVP_sha3_256());
        return md;
    }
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
        // adler32_z takes a size_t length; plain adler32 would cut a piece of 4 GiB or more to 32
        // bits.
        _adler = quint32(adler32_z(_adler, bytes, size_t(size)));
        return;
    }
    _valid = EVP_DigestUpdate(_digest->ctx, bytes, size_t(size)) == 1;
}

QByteArray ChecksumCalculator::result()
{
    if (!_valid)
        return {};
    // Cleared before the final step, so a second call returns empty and a later addData cannot
    // touch a finalised context.
    _valid = false;
    // The number is printed unpadded: the single byte "a" gives 0x00620062, returned as "620062".
    if (_algorithm == ChecksumAlgorithm::Adler32)
        return _bytesAdded == 0 ? QByteArray() : QByteArray::number(_adler, 16);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (EVP_DigestFinal_ex(_digest->ctx, digest, &digestSize) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char *>(digest), int(digestSize)).toHex();
}

} // namespace SKV
