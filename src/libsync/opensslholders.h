// SPDX-License-Identifier: GPL-2.0-or-later
// Owning holders for the OpenSSL objects of end-to-end encryption: each frees its one object
// when destroyed, converts to the raw pointer for OpenSSL calls and is never copied. A holder
// whose creation failed holds null; callers test the converted pointer.
#pragma once

#include <QByteArray>

typedef struct bio_st BIO;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_pkey_ctx_st EVP_PKEY_CTX;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct engine_st ENGINE;
typedef struct x509_st X509;

namespace SKV {

class MemoryBio
{
public:
    MemoryBio();
    ~MemoryBio();
    MemoryBio(const MemoryBio &) = delete;
    MemoryBio &operator=(const MemoryBio &) = delete;

    operator BIO *() const { return _bio; }

private:
    BIO *_bio;
};

// Every byte pending in the BIO.
QByteArray readAllFromBio(BIO *bio);

// The calling thread's pending OpenSSL errors as text; the queue is empty afterwards.
QByteArray opensslErrorText();

class PKeyContext
{
public:
    explicit PKeyContext(int keyType, ENGINE *engine = nullptr);
    ~PKeyContext();
    PKeyContext(PKeyContext &&other) noexcept;
    PKeyContext(const PKeyContext &) = delete;
    PKeyContext &operator=(const PKeyContext &) = delete;

    static PKeyContext forKey(EVP_PKEY *key, ENGINE *engine = nullptr);

    operator EVP_PKEY_CTX *() const { return _ctx; }

private:
    PKeyContext() = default;
    EVP_PKEY_CTX *_ctx = nullptr;
};

// A public key, private key or key pair.
class PKey
{
public:
    PKey() = default;
    ~PKey();
    PKey(PKey &&other) noexcept;
    PKey &operator=(PKey &&other) noexcept;
    PKey(const PKey &) = delete;
    PKey &operator=(const PKey &) = delete;

    static PKey fromPemPublicKey(BIO *bio);
    static PKey fromPemPrivateKey(BIO *bio);
    // Runs key generation on a context prepared for it.
    static PKey generateFrom(EVP_PKEY_CTX *context);

    operator EVP_PKEY *() { return _key; }
    operator EVP_PKEY *() const { return _key; }

private:
    explicit PKey(EVP_PKEY *key) : _key(key) {}
    EVP_PKEY *_key = nullptr;
};

class X509Cert
{
public:
    ~X509Cert();
    X509Cert(X509Cert &&other) noexcept;
    X509Cert(const X509Cert &) = delete;
    X509Cert &operator=(const X509Cert &) = delete;

    static X509Cert fromPem(BIO *bio);

    operator X509 *() const { return _cert; }

private:
    explicit X509Cert(X509 *cert) : _cert(cert) {}
    X509 *_cert = nullptr;
};

namespace EncryptionHelper {

class CipherCtx
{
public:
    CipherCtx();
    ~CipherCtx();
    CipherCtx(const CipherCtx &) = delete;
    CipherCtx &operator=(const CipherCtx &) = delete;

    operator EVP_CIPHER_CTX *() const { return _ctx; }

private:
    EVP_CIPHER_CTX *_ctx;
};

} // namespace EncryptionHelper
} // namespace SKV
