// SPDX-License-Identifier: GPL-2.0-or-later
#include "opensslholders.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <utility>

namespace SKV {

// Gives OpenSSL objects an owner: a constructor or factory takes the raw pointer, the destructor
// frees it, and a move leaves null behind. The free functions accept null, so failed and
// moved-from holders need no special treatment. Error text is collected by printing the thread's
// error queue into a memory BIO and reading that back.
MemoryBio::MemoryBio()
    : _bio(BIO_new(BIO_s_mem()))
{
}

MemoryBio::~MemoryBio()
{
    BIO_free_all(_bio);
}

QByteArray readAllFromBio(BIO *bio)
{
    const auto pending = BIO_ctrl_pending(bio);
    QByteArray result(int(pending), '\0');
    const int read = BIO_read(bio, result.data(), int(pending));
    // BIO_read() returns 0 or a negative number when nothing could be read, for example from an
    // empty memory BIO; that gives an empty array.
    result.truncate(qMax(read, 0));
    return result;
}

QByteArray opensslErrorText()
{
    MemoryBio bio;
    ERR_print_errors(bio);
    return readAllFromBio(bio);
}

PKeyContext::PKeyContext(int keyType, ENGINE *engine)
    : _ctx(EVP_PKEY_CTX_new_id(keyType, engine))
{
}

PKeyContext::~PKeyContext()
{
    EVP_PKEY_CTX_free(_ctx);
}

PKeyContext::PKeyContext(PKeyContext &&other) noexcept
    : _ctx(std::exchange(other._ctx, nullptr))
{
}

PKeyContext PKeyContext::forKey(EVP_PKEY *key, ENGINE *engine)
{
    PKeyContext context;
    // A null key leaves the context null, which the caller sees on conversion.
    if (key)
        context._ctx = EVP_PKEY_CTX_new(key, engine);
    return context;
}

PKey::~PKey()
{
    EVP_PKEY_free(_key);
}

PKey::PKey(PKey &&other) noexcept
    : _key(std::exchange(other._key, nullptr))
{
}

PKey &PKey::operator=(PKey &&other) noexcept
{
    // Moving a key onto itself would free the key and then keep the dangling pointer.
    if (this != &other) {
        EVP_PKEY_free(_key);
        _key = std::exchange(other._key, nullptr);
    }
    return *this;
}

PKey PKey::fromPemPublicKey(BIO *bio)
{
    return PKey(PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
}

PKey PKey::fromPemPrivateKey(BIO *bio)
{
    // A passphrase callback that always refuses: our keys are never stored with one.
    return PKey(PEM_read_bio_PrivateKey(bio, nullptr, [](char *, int, int, void *) { return 0; }, nullptr));
}

PKey PKey::generateFrom(EVP_PKEY_CTX *context)
{
    EVP_PKEY *key = nullptr;
    // Success is a positive number; 0 and negative ones mean failure.
    if (!context || EVP_PKEY_keygen(context, &key) <= 0)
        return PKey();
    return PKey(key);
}

X509Cert::~X509Cert()
{
    X509_free(_cert);
}

X509Cert::X509Cert(X509Cert &&other) noexcept
    : _cert(std::exchange(other._cert, nullptr))
{
}

X509Cert X509Cert::fromPem(BIO *bio)
{
    return X509Cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
}

namespace EncryptionHelper {

CipherCtx::CipherCtx()
    : _ctx(EVP_CIPHER_CTX_new())
{
}

CipherCtx::~CipherCtx()
{
    EVP_CIPHER_CTX_free(_ctx);
}

} // namespace EncryptionHelper
} // namespace SKV
