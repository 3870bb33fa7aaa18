// SPDX-License-Identifier: GPL-2.0-or-later
// The stateless primitives of end-to-end encryption: random bytes, the key derivation from the
// mnemonic, wrapping of the private key, the encrypted string, RSA-OAEP with the user's keys
// and the encrypted file format. Failures are logged without any secret and answered with an
// empty value or false; callers treat empty as failure.
#pragma once

#include "opensslholders.h"

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QString>

class QFile;
class QSslKey;
typedef struct evp_pkey_st EVP_PKEY;

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcCse)
Q_DECLARE_LOGGING_CATEGORY(lcCseDecryption)
Q_DECLARE_LOGGING_CATEGORY(lcCseMetadata)

// The path below the account's server URL to which every encryption API request appends its tail.
QString e2eeBaseUrl();

// The fields of an encrypted string or wrapped private key: split at "|", or at the old
// separator "fA==" when the text holds no "|".
QList<QByteArray> splitCipherParts(const QByteArray &data);

namespace EncryptionHelper {

constexpr int symmetricKeySize = 16; // strings and files: AES-128-GCM
constexpr int symmetricIvSize = 16;
constexpr int privateKeyWrapKeySize = 32; // AES-256-GCM
constexpr int privateKeyWrapIvSize = 12;
constexpr int keyDerivationIterations = 1024;
constexpr int tagSize = 16;

// size bytes from OpenSSL's generator; empty when it fails or size is not above 0.
QByteArray generateRandom(int size);
// 32 lower-case hex digits of a fresh random UUID.
QByteArray generateRandomFilename();
// PBKDF2-HMAC-SHA1 over the UTF-8 bytes of the passphrase: 32 bytes, empty on failure.
QByteArray generatePassword(const QString &wordlist, const QByteArray &salt, int iterations = keyDerivationIterations);

QByteArray encryptPrivateKey(const QByteArray &key, const QByteArray &privateKey, const QByteArray &salt);
QByteArray decryptPrivateKey(const QByteArray &key, const QByteArray &data);
QByteArray extractPrivateKeySalt(const QByteArray &data);

QByteArray encryptStringSymmetric(const QByteArray &key, const QByteArray &data);
QByteArray decryptStringSymmetric(const QByteArray &key, const QByteArray &data);

// An unencrypted PKCS#8 PEM of the private key in the given PEM.
QByteArray privateKeyToPem(const QByteArray &key);

// RSA-encrypts the base64 text of data; pairs with the PEM overload of decryptStringAsymmetric.
QByteArray encryptStringAsymmetric(const QSslKey &publicKey, const QByteArray &data);
QByteArray decryptStringAsymmetric(const QByteArray &privateKeyPem, const QByteArray &data);
// RSA-encrypts data unchanged and returns the base64 ciphertext.
QByteArray encryptStringAsymmetric(EVP_PKEY *publicKey, const QByteArray &data);
// Raw cipher bytes in, raw plaintext out.
QByteArray decryptStringAsymmetric(EVP_PKEY *privateKey, const QByteArray &data);

// The encrypted file format: ciphertext followed by the 16-byte tag. Both open and, on
// success, close their files. Until fileDecryption returns true its output is unauthenticated.
bool fileEncryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output, QByteArray &returnTag);
bool fileDecryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output);

// Decrypts one encrypted download while it arrives, chunk by chunk. The caller hands the
// chunks over in order and makes sure the call that completes the stream carries the whole
// 16-byte tag. One decryptor serves one download; its owner may share it.
class StreamingDecryptor
{
public:
    // totalSize is the length of the whole encrypted stream, tag included.
    StreamingDecryptor(const QByteArray &key, const QByteArray &iv, quint64 totalSize);

    // The plaintext of this chunk; empty with isFinished() false means failure.
    QByteArray chunkDecryption(const char *input, quint64 chunkSize);

    bool isInitialized() const { return _isInitialized; }
    bool isFinished() const { return _isFinished; }

private:
    CipherCtx _ctx;
    bool _isInitialized = false;
    bool _isFinished = false;
    quint64 _decryptedSoFar = 0;
    quint64 _totalSize = 0;
};

// Makes the random generator and the key derivation report failure, for tests of the callers.
void setGeneratorFailureForTests(bool fail);

} // namespace EncryptionHelper
} // namespace SKV
