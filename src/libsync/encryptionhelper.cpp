// SPDX-License-Identifier: GPL-2.0-or-later
#include "encryptionhelper.h"

#include "opensslholders.h"

#include <QFile>
#include <QSslKey>
#include <QUuid>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

namespace SKV {

// Encrypts and decrypts strings, the private key and whole files. Strings and the private key
// share one path: sealSymmetric generates an IV, encrypts and joins the base64 fields, and
// openSymmetric splits them again and yields plaintext only after the tag has matched. The file
// functions and StreamingDecryptor set up their context through the same setUpGcm but keep the tag
// as raw bytes at the end of the data. The RSA functions get their context from oaepContext, so
// both directions use the same padding and digests. Apart from a switch for tests, state between
// calls exists only in a StreamingDecryptor.
Q_LOGGING_CATEGORY(lcCse, "corvane.sync.clientsideencryption", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCseDecryption, "corvane.e2e", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCseMetadata, "corvane.metadata", QtInfoMsg)

namespace {

// Not a character of the base64 alphabet, so it cannot occur inside a field and a split at it is
// unambiguous.
constexpr char fieldSeparator = '|';
// Older writers joined the fields with the base64 form of "|".
constexpr const char oldFieldSeparator[] = "fA==";
// Files move through the cipher in blocks of this size; the format does not depend on it.
constexpr int fileBlockSize = 64 * 1024;

// Shared by the whole process and read by generateRandom and generatePassword; a test that sets it
// has to reset it, or later calls keep failing.
bool generatorFailsForTests = false;

// What each caller logs when a set-up step of an AES-GCM context fails.
struct GcmSetupMessages
{
    const char *cipher;
    const char *ivLength;
    const char *keyAndIv;
    // Picks the log level in logSetupFailure: critical when true, info when left at the default.
    bool critical = false;
};

const GcmSetupMessages fileSetupMessages{"Could not init cipher", "Could not set iv length", "Could not set key and iv"};
// Same texts as for files; only the level differs, so a failed set-up of a StreamingDecryptor is
// logged as critical.
const GcmSetupMessages streamSetupMessages{"Could not init cipher", "Could not set iv length", "Could not set key and iv", true};

void logSetupFailure(const GcmSetupMessages &messages, const char *failure)
{
    if (messages.critical)
        qCCritical(lcCse) << failure;
    else
        qCInfo(lcCse) << failure;
}

// Cipher without key and IV, padding off, IV length, then key and IV; logs the step that failed.
bool setUpGcm(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, bool encrypt, const QByteArray &key, const QByteArray &iv,
              const GcmSetupMessages &messages)
{
    // Both functions take the same arguments, so one sequence of steps serves encryption and
    // decryption.
    auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    if (!init(ctx, cipher, nullptr, nullptr, nullptr)) {
        logSetupFailure(messages, messages.cipher);
        return false;
    }
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // The length has to be set before the IV is handed over: OpenSSL assumes 12 bytes for GCM, and
    // with a 16-byte IV it would otherwise use only the first 12. An empty IV is refused here,
    // before OpenSSL sees it.
    if (iv.isEmpty() || !EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, iv.size(), nullptr)) {
        logSetupFailure(messages, messages.ivLength);
        return false;
    }
    // The null cipher keeps the one chosen above. OpenSSL reads as many key bytes as that cipher
    // needs without knowing the array's length, so callers must have checked the key size.
    if (!init(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
              reinterpret_cast<const unsigned char *>(iv.constData()))) {
        logSetupFailure(messages, messages.keyAndIv);
        return false;
    }
    return true;
}

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

// The non-const data() detaches the array first, so writing through this pointer does not change
// other QByteArrays that shared its contents. The pointer is valid only until the array is resized
// or reassigned.
unsigned char *bytes(QByteArray &data)
{
    return reinterpret_cast<unsigned char *>(data.data());
}

// Guards the raw key pointer that setUpGcm passes on: a shorter key would be read past its end, a
// longer one silently cut. Logs only the sizes, not the key.
bool hasKeySize(const QByteArray &key, int size)
{
    if (key.size() == size)
        return true;
    qCInfo(lcCse) << "Refusing a key of" << key.size() << "bytes; expected" << size;
    return false;
}

// AES-GCM of plaintext under key with a fresh IV: base64 of ciphertext and tag, "|", base64 of the IV.
QByteArray sealSymmetric(const EVP_CIPHER *cipher, const QByteArray &key, int ivSize, const QByteArray &plaintext,
                         const char *initMessage)
{
    // A new IV for each call: using one twice under the same key breaks both the secrecy and the
    // authentication of GCM. That is why a failed generator ends the call instead of falling back
    // to a fixed value.
    const QByteArray iv = EncryptionHelper::generateRandom(ivSize);
    if (iv.isEmpty())
        return {};

    EncryptionHelper::CipherCtx ctx;
    if (!ctx) {
        qCInfo(lcCse) << "Error creating cipher";
        return {};
    }
    if (!setUpGcm(ctx, cipher, true, key, iv, GcmSetupMessages{initMessage, "Error setting iv length", "Error initialising key and iv"}))
        return {};

    // GCM output is as long as its input, so the ciphertext fills the front and exactly tagSize
    // bytes remain for the tag.
    QByteArray sealed(plaintext.size() + EncryptionHelper::tagSize, '\0');
    int length = 0;
    if (!EVP_EncryptUpdate(ctx, bytes(sealed), &length, bytes(plaintext), plaintext.size())) {
        qCInfo(lcCse) << "Error encrypting";
        return {};
    }
    int finalLength = 0;
    if (!EVP_EncryptFinal_ex(ctx, bytes(sealed) + length, &finalLength)) {
        qCInfo(lcCse) << "Error finalizing encryption";
        return {};
    }
    length += finalLength;
    // The tag exists only after the final step, and it is written directly behind the ciphertext,
    // where openSymmetric looks for it.
    if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, EncryptionHelper::tagSize, bytes(sealed) + length)) {
        qCInfo(lcCse) << "Error getting the e2EeTag";
        return {};
    }
    sealed.truncate(length + EncryptionHelper::tagSize);
    // For example, 10 bytes given to encryptStringSymmetric become 16 base64 characters; with the
    // tag that is 32 bytes, or 44 characters, and the 16-byte IV adds 24, so the result has 44 + 1
    // + 24 = 69 characters.
    return sealed.toBase64() + fieldSeparator + iv.toBase64();
}

// Opens the first two fields of an encrypted string; the plaintext before its base64 decoding.
QByteArray openSymmetric(const EVP_CIPHER *cipher, const QByteArray &key, const QByteArray &data, const char *initMessage)
{
    // Further fields are ignored, which lets a wrapped private key with its salt as third field
    // pass through here unchanged.
    const QList<QByteArray> parts = splitCipherParts(data);
    if (parts.size() < 2) {
        qCInfo(lcCse) << "Not enough parts found";
        return {};
    }
    const QByteArray sealed = QByteArray::fromBase64(parts.at(0));
    const QByteArray iv = QByteArray::fromBase64(parts.at(1));
    // A shortened tag would be checked on fewer bytes and could be forged: all 16 are required.
    if (sealed.size() < EncryptionHelper::tagSize) {
        qCInfo(lcCse) << "Tag did not match!";
        return {};
    }
    // The last 16 bytes are the tag and all before them is ciphertext: 32 decoded bytes give 16 of
    // each. With exactly 16 bytes the ciphertext is empty.
    const QByteArray ciphertext = sealed.left(sealed.size() - EncryptionHelper::tagSize);
    QByteArray tag = sealed.right(EncryptionHelper::tagSize);

    EncryptionHelper::CipherCtx ctx;
    if (!ctx) {
        qCInfo(lcCse) << "Error creating cipher";
        return {};
    }
    if (!setUpGcm(ctx, cipher, false, key, iv, GcmSetupMessages{initMessage, "Error setting IV size", "Error initialising key and iv"}))
        return {};

    QByteArray plaintext(ciphertext.size() + EncryptionHelper::tagSize, '\0');
    int length = 0;
    if (!EVP_DecryptUpdate(ctx, bytes(plaintext), &length, bytes(ciphertext), ciphertext.size())) {
        qCInfo(lcCse) << "Could not decrypt";
        return {};
    }
    // The expected tag must be in place before the final call, which is the one that compares it.
    if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, tag.size(), bytes(tag))) {
        qCInfo(lcCse) << "Could not set e2EeTag";
        return {};
    }
    int finalLength = 0;
    // Until this succeeds the bytes in plaintext are unverified, so a wrong key or altered data
    // returns an empty array and nothing of what was decrypted.
    if (EVP_DecryptFinal_ex(ctx, bytes(plaintext) + length, &finalLength) <= 0) {
        qCInfo(lcCse) << "Tag did not match!";
        return {};
    }
    plaintext.truncate(length + finalLength);
    return plaintext;
}

// Prepares an RSA-OAEP context (SHA-256 for OAEP and MGF1) for key; null on failure, logged.
PKeyContext oaepContext(EVP_PKEY *key, bool encrypt)
{
    const QLoggingCategory &category = encrypt ? lcCse() : lcCseDecryption();
    PKeyContext ctx = PKeyContext::forKey(key);
    if (!ctx) {
        qCInfo(category) << (encrypt ? "Could not initialize the pkey context." : "Could not create the PKEY context.");
        return ctx;
    }
    // The padding and digest settings below apply to an initialised operation, so this must come
    // first.
    const bool initialised = encrypt ? EVP_PKEY_encrypt_init(ctx) > 0 : EVP_PKEY_decrypt_init(ctx) > 0;
    if (!initialised) {
        qCInfo(category) << (encrypt ? "Error initilaizing the encryption." : "Could not init the decryption of the metadata");
        return PKeyContext::forKey(nullptr);
    }
    // Must precede the OAEP digest, which OpenSSL accepts only once OAEP padding is selected.
    if (EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) <= 0) {
        qCInfo(category) << "Error setting the encryption padding.";
        return PKeyContext::forKey(nullptr);
    }
    // OpenSSL would otherwise use SHA-1. Both digests are part of the format: changing one here
    // makes data encrypted earlier, or by a peer with the old setting, impossible to decrypt.
    if (EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) <= 0) {
        qCInfo(category) << "Error setting OAEP SHA 256";
        return PKeyContext::forKey(nullptr);
    }
    if (EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) <= 0) {
        qCInfo(category) << "Error setting MGF1 padding";
        return PKeyContext::forKey(nullptr);
    }
    return ctx;
}

} // namespace

QString e2eeBaseUrl()
{
    return QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v1/");
}

QList<QByteArray> splitCipherParts(const QByteArray &data)
{
    // One "|" anywhere selects the new format for the whole text; the two separators are never
    // mixed.
    const bool oldSeparator = !data.contains(fieldSeparator);
    QList<QByteArray> parts;
    if (!oldSeparator) {
        parts = data.split(fieldSeparator);
    } else {
        const QByteArray separator(oldFieldSeparator);
        int start = 0;
        // Steps through the text by hand because the separator has several characters.
        // "QQ==fA==Qg==" is cut at 4, start moves to 8, no further match is found, and the fields
        // are "QQ==" and "Qg==".
        for (int at = data.indexOf(separator); at >= 0; at = data.indexOf(separator, start)) {
            parts.append(data.mid(start, at - start));
            start = at + separator.size();
        }
        // The rest after the last separator, or the whole text if there was none. The list
        // therefore has at least one element, and callers must check the count before they index
        // it.
        parts.append(data.mid(start));
    }
    qCDebug(lcCse) << "Split an encrypted value into" << parts.size() << "fields; old separator:" << oldSeparator;
    return parts;
}

namespace EncryptionHelper {

void setGeneratorFailureForTests(bool fail)
{
    generatorFailsForTests = fail;
}

QByteArray generateRandom(int size)
{
    if (size <= 0)
        return {};
    QByteArray result(size, '\0');
    // RAND_bytes reports success only with 1; both 0 and negative values are failures, and the
    // zero-filled buffer must not be passed on as random data.
    if (generatorFailsForTests || RAND_bytes(bytes(result), size) != 1) {
        qCInfo(lcCse) << "Random byte generation failed!";
        return {};
    }
    return result;
}

QByteArray generateRandomFilename()
{
    // The UUID's 16 raw bytes in hex, so the name has no dashes or braces. It does not go through
    // generateRandom and so ignores the failure switch for tests.
    return QUuid::createUuid().toRfc4122().toHex();
}

QByteArray generatePassword(const QString &wordlist, const QByteArray &salt, int iterations)
{
    qCInfo(lcCse) << "Start encryption key generation!";
    // UTF-8 whatever the locale, so a passphrase derives the same key everywhere.
    const QByteArray passphrase = wordlist.toUtf8();
    // The size of this buffer also tells PBKDF2 how many bytes to derive, so the result fits
    // encryptPrivateKey and decryptPrivateKey.
    QByteArray key(privateKeyWrapKeySize, '\0');
    const int ok = PKCS5_PBKDF2_HMAC_SHA1(passphrase.constData(), passphrase.size(), bytes(salt), salt.size(),
                                          iterations, key.size(), bytes(key));
    if (generatorFailsForTests || ok != 1) {
        qCInfo(lcCse) << "Failed to generate encryption key";
        return {};
    }
    qCInfo(lcCse) << "Encryption key generated!";
    return key;
}

QByteArray encryptPrivateKey(const QByteArray &key, const QByteArray &privateKey, const QByteArray &salt)
{
    if (!hasKeySize(key, privateKeyWrapKeySize))
        return {};
    // The key is sealed as base64 text; decryptPrivateKey undoes that layer after decryption, so
    // the two must change together.
    const QByteArray sealed = sealSymmetric(EVP_aes_256_gcm(), key, privateKeyWrapIvSize, privateKey.toBase64(),
                                            "Error initializing context with aes_256");
    if (sealed.isEmpty())
        return {};
    // The salt travels in the clear as the third field. To unwrap, read it with
    // extractPrivateKeySalt, derive the key from the passphrase with generatePassword, then call
    // decryptPrivateKey.
    return sealed + fieldSeparator + salt.toBase64();
}

QByteArray decryptPrivateKey(const QByteArray &key, const QByteArray &data)
{
    if (!hasKeySize(key, privateKeyWrapKeySize))
        return {};
    // A failed decryption arrives as an empty array and stays empty through the decoding, so it
    // looks the same as an empty plaintext.
    return QByteArray::fromBase64(openSymmetric(EVP_aes_256_gcm(), key, data, "Error initialising context with aes 256"));
}

QByteArray extractPrivateKeySalt(const QByteArray &data)
{
    const QList<QByteArray> parts = splitCipherParts(data);
    if (parts.size() < 3) {
        qCInfo(lcCse) << "Not enough parts found";
        return {};
    }
    return QByteArray::fromBase64(parts.at(2));
}

QByteArray encryptStringSymmetric(const QByteArray &key, const QByteArray &data)
{
    if (!hasKeySize(key, symmetricKeySize))
        return {};
    return sealSymmetric(EVP_aes_128_gcm(), key, symmetricIvSize, data.toBase64(), "Error initializing context with aes_128");
}

QByteArray decryptStringSymmetric(const QByteArray &key, const QByteArray &data)
{
    if (!hasKeySize(key, symmetricKeySize))
        return {};
    return QByteArray::fromBase64(openSymmetric(EVP_aes_128_gcm(), key, data, "Error initialising context with aes 128"));
}

QByteArray privateKeyToPem(const QByteArray &key)
{
    MemoryBio input;
    BIO_write(input, key.constData(), key.size());
    const PKey privateKey = PKey::fromPemPrivateKey(input);
    if (!privateKey)
        return {};
    MemoryBio output;
    // The null cipher and passphrase make OpenSSL write the key unencrypted, so the returned text
    // is itself a secret.
    if (!PEM_write_bio_PKCS8PrivateKey(output, privateKey, nullptr, nullptr, 0, nullptr, nullptr))
        return {};
    return readAllFromBio(output);
}

QByteArray encryptStringAsymmetric(const QSslKey &publicKey, const QByteArray &data)
{
    if (publicKey.isNull()) {
        qCDebug(lcCse) << "Public key is null. Could not encrypt.";
        return {};
    }
    MemoryBio bio;
    const QByteArray pem = publicKey.toPem();
    BIO_write(bio, pem.constData(), pem.size());
    const PKey key = PKey::fromPemPublicKey(bio);
    // Base64 uses up part of what one RSA block can hold. A 2048-bit key takes 256 - 2 * 32 - 2 =
    // 190 bytes with this padding, so at most 141 bytes of data (188 characters) fit; longer data
    // fails and returns empty.
    return encryptStringAsymmetric(key, data.toBase64());
}

QByteArray decryptStringAsymmetric(const QByteArray &privateKeyPem, const QByteArray &data)
{
    if (privateKeyPem.isEmpty()) {
        qCDebug(lcCse) << "Private key is empty. Could not encrypt.";
        return {};
    }
    MemoryBio bio;
    BIO_write(bio, privateKeyPem.constData(), privateKeyPem.size());
    const PKey key = PKey::fromPemPrivateKey(bio);
    // Undoes three layers: the base64 of the ciphertext here, RSA in the overload, and the base64
    // of the plaintext in the last line.
    const QByteArray decrypted = decryptStringAsymmetric(key, QByteArray::fromBase64(data));
    if (decrypted.isEmpty()) {
        qCDebug(lcCse) << "ERROR. Could not decrypt data";
        return {};
    }
    return QByteArray::fromBase64(decrypted);
}

QByteArray encryptStringAsymmetric(EVP_PKEY *publicKey, const QByteArray &data)
{
    const PKeyContext ctx = oaepContext(publicKey, true);
    if (!ctx)
        return {};
    size_t length = 0;
    // Without an output buffer this call only reports how much room the result may need; the
    // second call encrypts and sets the length really used.
    if (EVP_PKEY_encrypt(ctx, nullptr, &length, bytes(data), size_t(data.size())) <= 0) {
        qCInfo(lcCse) << "Error retrieving the size of the encrypted data";
        return {};
    }
    qCDebug(lcCse) << "Encryption Length:" << length;
    QByteArray out(int(length), '\0');
    if (EVP_PKEY_encrypt(ctx, bytes(out), &length, bytes(data), size_t(data.size())) <= 0) {
        qCInfo(lcCse) << "Could not encrypt key." << opensslErrorText();
        return {};
    }
    out.truncate(int(length));
    return out.toBase64();
}

QByteArray decryptStringAsymmetric(EVP_PKEY *privateKey, const QByteArray &data)
{
    const PKeyContext ctx = oaepContext(privateKey, false);
    if (!ctx)
        return {};
    size_t length = 0;
    if (EVP_PKEY_decrypt(ctx, nullptr, &length, bytes(data), size_t(data.size())) <= 0) {
        qCInfo(lcCseDecryption) << "Could not determine the buffer length";
        return {};
    }
    qCDebug(lcCseDecryption) << "Size of output is:" << length << "and size of input is:" << data.size();
    QByteArray out(int(length), '\0');
    if (EVP_PKEY_decrypt(ctx, bytes(out), &length, bytes(data), size_t(data.size())) <= 0) {
        qCCritical(lcCseDecryption) << "Could not decrypt the data." << opensslErrorText();
        return {};
    }
    // The first call gave an upper bound, and the plaintext is normally shorter. Without the cut,
    // zero bytes would trail the result.
    out.truncate(int(length));
    return out;
}

bool fileEncryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output, QByteArray &returnTag)
{
    if (!input->open(QIODevice::ReadOnly)) {
        qCDebug(lcCse) << "Could not open input file for reading" << input->errorString();
        return false;
    }
    if (!output->open(QIODevice::WriteOnly)) {
        qCDebug(lcCse) << "Could not oppen output file for writing" << output->errorString();
        return false;
    }
    if (!hasKeySize(key, symmetricKeySize))
        return false;

    CipherCtx ctx;
    if (!ctx) {
        qCInfo(lcCse) << "Could not create context";
        return false;
    }
    if (!setUpGcm(ctx, EVP_aes_128_gcm(), true, key, iv, fileSetupMessages))
        return false;

    QByteArray in(fileBlockSize, Qt::Uninitialized);
    // Leaves 15 bytes beyond a block, the most a cipher with 16-byte blocks could add to one
    // update; GCM returns just as many bytes as it is given.
    QByteArray out(fileBlockSize + tagSize - 1, Qt::Uninitialized);
    // A file of 100000 bytes passes as 65536 and 34464 and ends up as 100016 with its tag. An
    // empty file skips the loop, and its output is the tag alone.
    while (!input->atEnd()) {
        const qint64 read = input->read(in.data(), fileBlockSize);
        if (read <= 0) {
            qCInfo(lcCse) << "Could not read data from file";
            return false;
        }
        int length = 0;
        if (!EVP_EncryptUpdate(ctx, bytes(out), &length, bytes(in), int(read))) {
            qCInfo(lcCse) << "Could not encrypt";
            return false;
        }
        if (output->write(out.constData(), length) != length)
            return false;
    }

    int length = 0;
    if (!EVP_EncryptFinal_ex(ctx, bytes(out), &length)) {
        qCInfo(lcCse) << "Could finalize encryption";
        return false;
    }
    if (output->write(out.constData(), length) != length)
        return false;
    QByteArray tag(tagSize, '\0');
    if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, tagSize, bytes(tag))) {
        qCInfo(lcCse) << "Could not get e2EeTag";
        return false;
    }
    // Set before the tag is written, so the caller may find a value here even when the function
    // returns false; only the return value tells success.
    returnTag = tag;
    if (output->write(tag) != tagSize)
        return false;
    input->close();
    output->close();
    qCDebug(lcCse) << "File Encrypted Successfully";
    return true;
}

bool fileDecryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output)
{
    if (!input->open(QIODevice::ReadOnly) || !output->open(QIODevice::WriteOnly))
        return false;
    if (!hasKeySize(key, symmetricKeySize))
        return false;

    CipherCtx ctx;
    if (!ctx) {
        qCInfo(lcCse) << "Could not create context";
        return false;
    }
    if (!setUpGcm(ctx, EVP_aes_128_gcm(), false, key, iv, fileSetupMessages))
        return false;

    // Every file ends in a whole tag; a shorter one would be checked on fewer bytes.
    const qint64 ciphertextEnd = input->size() - tagSize;
    if (ciphertextEnd < 0) {
        qCInfo(lcCse) << "Could not set expected e2EeTag";
        return false;
    }

    QByteArray in(fileBlockSize, Qt::Uninitialized);
    QByteArray out(fileBlockSize + tagSize - 1, Qt::Uninitialized);
    // Stops in front of the tag, which must not go through the cipher as ciphertext. For 100016
    // bytes the end is 100000, so the second read is limited to 34464.
    while (input->pos() < ciphertextEnd) {
        const qint64 read = input->read(in.data(), qMin<qint64>(fileBlockSize, ciphertextEnd - input->pos()));
        if (read <= 0) {
            qCInfo(lcCse) << "Could not read data from file";
            return false;
        }
        int length = 0;
        if (!EVP_DecryptUpdate(ctx, bytes(out), &length, bytes(in), int(read))) {
            qCInfo(lcCse) << "Could not decrypt";
            return false;
        }
        if (output->write(out.constData(), length) != length)
            return false;
    }

    QByteArray tag = input->read(tagSize);
    if (tag.size() != tagSize || !EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, tagSize, bytes(tag))) {
        qCInfo(lcCse) << "Could not set expected e2EeTag";
        return false;
    }
    int length = 0;
    // Only now is the content authenticated, after the blocks have already been written to output.
    // On false the caller has to discard that file.
    if (EVP_DecryptFinal_ex(ctx, bytes(out), &length) <= 0) {
        qCInfo(lcCse) << "Could finalize decryption";
        return false;
    }
    if (output->write(out.constData(), length) != length)
        return false;
    input->close();
    output->close();
    return true;
}

// A constructor cannot return failure, so unusable arguments or a failed set-up leave
// _isInitialized false and chunkDecryption then refuses each call.
StreamingDecryptor::StreamingDecryptor(const QByteArray &key, const QByteArray &iv, quint64 totalSize)
    : _totalSize(totalSize)
{
    if (!_ctx || key.size() != symmetricKeySize || iv.isEmpty() || totalSize == 0)
        return;
    if (!setUpGcm(_ctx, EVP_aes_128_gcm(), false, key, iv, streamSetupMessages))
        return;
    _isInitialized = true;
}

QByteArray StreamingDecryptor::chunkDecryption(const char *input, quint64 chunkSize)
{
    if (!_isInitialized) {
        qCCritical(lcCse) << "Decryption failed. Decryptor is not initialized!";
        return {};
    }
    if (!input) {
        qCCritical(lcCse) << "Decryption failed. Incorrect input!";
        return {};
    }
    if (chunkSize == 0) {
        qCCritical(lcCse) << "Decryption failed. Incorrect chunkSize!";
        return {};
    }
    if (_decryptedSoFar == 0)
        qCDebug(lcCse) << "Decryption started";
    // Also rejects any chunk after the finished stream, since the count then equals _totalSize.
    if (_decryptedSoFar + chunkSize > _totalSize) {
        qCCritical(lcCse) << "Decryption failed. Chunk is out of range!";
        return {};
    }

    const bool isLastChunk = _decryptedSoFar + chunkSize == _totalSize;
    // Only the chunk that reaches _totalSize has the tag cut off. With a total of 1040, chunks of
    // 600 and 440 give 600 and 424 bytes of plaintext. A last chunk of 10 bytes would give -6 and
    // is refused below.
    const qint64 partSize = isLastChunk ? qint64(chunkSize) - tagSize : qint64(chunkSize);
    if (partSize < 0) {
        qCCritical(lcCse) << "Decryption failed. Invalid input size: " << partSize << " !";
        return {};
    }

    QByteArray result;
    QByteArray out(qMin<qint64>(partSize, fileBlockSize) + tagSize - 1, Qt::Uninitialized);
    const auto *in = reinterpret_cast<const unsigned char *>(input);
    // Counts the encrypted bytes the context has taken in. It is stored on failure too, as the
    // context cannot be rewound to the start of the chunk.
    quint64 consumed = _decryptedSoFar;
    for (qint64 done = 0; done < partSize;) {
        const int block = int(qMin<qint64>(fileBlockSize, partSize - done));
        int length = 0;
        if (!EVP_DecryptUpdate(_ctx, bytes(out), &length, in + done, block)) {
            qCCritical(lcCse) << "Could not decrypt";
            _decryptedSoFar = consumed;
            return {};
        }
        result.append(out.constData(), length);
        done += block;
        consumed += quint64(block);
    }
    _decryptedSoFar = consumed;
    if (!isLastChunk)
        return result;

    // A copy, because the OpenSSL call takes a non-const pointer while the input is const.
    QByteArray tag(input + partSize, tagSize);
    if (!EVP_CIPHER_CTX_ctrl(_ctx, EVP_CTRL_GCM_SET_TAG, tagSize, bytes(tag))) {
        qCCritical(lcCse) << "Could not set expected e2EeTag";
        return {};
    }
    int length = 0;
    // On a mismatch the last chunk's plaintext is withheld, but that of earlier chunks has already
    // been handed out. The caller must not rely on it until isFinished() is true.
    if (EVP_DecryptFinal_ex(_ctx, bytes(out), &length) <= 0) {
        qCCritical(lcCse) << "Could finalize decryption";
        return {};
    }
    result.append(out.constData(), length);
    // Adding the tag brings the count up to _totalSize.
    _decryptedSoFar += tagSize;
    _isFinished = true;
    qCDebug(lcCse) << "Decryption complete";
    return result;
}

} // namespace EncryptionHelper
} // namespace SKV
