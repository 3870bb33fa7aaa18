// SPDX-License-Identifier: GPL-2.0-or-later
#include "getencryptedfilejob.h"

#include "propagatedownloadfile.h"

namespace SKV {

// Decrypts a download between the network and the output device. The base job hands each piece it
// reads to writeToDevice(), which passes it to the stream decryptor or holds it back near the end
// of the body; decryptAndWrite() sends the plaintext on to the base class's write. The decryptor
// and the count of received ciphertext live as long as the job, so pieces must arrive in order.
GETEncryptedFileJob::GETEncryptedFileJob(AccountPtr account, const QString &path, QIODevice *device,
                                         const QMap<QByteArray, QByteArray> &headers,
                                         const QByteArray &expectedEtagForResume, qint64 resumeStart,
                                         const EncryptedFile &encryptedInfo, QObject *parent)
    : GETFileJob(account, path, device, headers, expectedEtagForResume, resumeStart, parent)
    , _encryptedInfo(encryptedInfo)
{
}

GETEncryptedFileJob::GETEncryptedFileJob(AccountPtr account, const QUrl &url, QIODevice *device,
                                         const QMap<QByteArray, QByteArray> &headers,
                                         const QByteArray &expectedEtagForResume, qint64 resumeStart,
                                         const EncryptedFile &encryptedInfo, QObject *parent)
    : GETFileJob(account, url, device, headers, expectedEtagForResume, resumeStart, parent)
    , _encryptedInfo(encryptedInfo)
{
}

// Returns the size of the ciphertext taken, even when it was merely held back: the base job aborts
// on any other value.
qint64 GETEncryptedFileJob::writeToDevice(const QByteArray &data)
{
    // Created with the first piece, because the response length is not known before the headers
    // arrive.
    if (!_streamDecryptor) {
        _streamDecryptor = QSharedPointer<EncryptionHelper::StreamingDecryptor>::create(
            _encryptedInfo.key, _encryptedInfo.initializationVector, quint64(qMax<qint64>(responseLength(), 0)));
    }
    if (!_streamDecryptor->isInitialized())
        return -1;

    const qint64 total = responseLength();
    // Suppose a 16-byte tag and 1000 bytes in total. After 900 bytes, a piece of 90 would leave
    // 10, so it is held back; the last 10 complete it and 100 bytes are decrypted at once. A
    // negative value means too much data and is refused below.
    const qint64 remaining = total - _ciphertextReceived - data.size();
    // The decryptor needs the whole tag in its last call: hold back a piece that would leave
    // only part of it for later, and everything after it.
    if (_heldBackCiphertext.isEmpty() && (remaining == 0 || remaining >= EncryptionHelper::tagSize)) {
        if (decryptAndWrite(data) < 0)
            return -1;
        _ciphertextReceived += data.size();
        return data.size();
    }

    if (_heldBackCiphertext.isEmpty())
        qCDebug(lcPropagateDownload) << "Holding back the last" << (total - _ciphertextReceived) << "bytes until the tag is whole";
    _heldBackCiphertext.append(data);
    _ciphertextReceived += data.size();
    if (_ciphertextReceived > total) {
        qCCritical(lcPropagateDownload) << "Decryption failed! More data than announced";
        return -1;
    }
    if (_ciphertextReceived < total)
        return data.size();
    const QByteArray heldBack = std::exchange(_heldBackCiphertext, QByteArray());
    return decryptAndWrite(heldBack) < 0 ? -1 : data.size();
}

// Returns the plaintext bytes written, or -1 on failure, which includes a short write.
qint64 GETEncryptedFileJob::decryptAndWrite(const QByteArray &ciphertext)
{
    const QByteArray plaintext = _streamDecryptor->chunkDecryption(ciphertext.constData(), quint64(ciphertext.size()));
    // A last piece that holds only the tag yields nothing and is fine once the tag matched.
    if (plaintext.isEmpty() && !_streamDecryptor->isFinished()) {
        qCCritical(lcPropagateDownload) << "Decryption failed!";
        return -1;
    }
    if (plaintext.isEmpty())
        return 0;
    return GETFileJob::writeToDevice(plaintext) == plaintext.size() ? plaintext.size() : -1;
}

} // namespace SKV
