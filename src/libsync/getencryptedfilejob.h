// SPDX-License-Identifier: GPL-2.0-or-later
// The download job for a file of an end-to-end encrypted folder that writes the plaintext:
// the body is decrypted while it arrives, and a body whose tag does not match fails the job.
// Owned like its base job, which it is in every other respect.
#pragma once

#include "encryptedfile.h"
#include "encryptionhelper.h"
#include "getfilejob.h"

#include <QSharedPointer>

namespace SKV {

class GETEncryptedFileJob : public GETFileJob
{
    Q_OBJECT

public:
    GETEncryptedFileJob(AccountPtr account, const QString &path, QIODevice *device,
                        const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume,
                        qint64 resumeStart, const EncryptedFile &encryptedInfo, QObject *parent = nullptr);
    GETEncryptedFileJob(AccountPtr account, const QUrl &url, QIODevice *device,
                        const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume,
                        qint64 resumeStart, const EncryptedFile &encryptedInfo, QObject *parent = nullptr);

    // True once the whole body arrived and its tag matched.
    bool isDecryptionFinished() const { return _streamDecryptor && _streamDecryptor->isFinished(); }

protected:
    qint64 writeToDevice(const QByteArray &data) override;

private:
    qint64 decryptAndWrite(const QByteArray &ciphertext);

    QSharedPointer<EncryptionHelper::StreamingDecryptor> _streamDecryptor;
    EncryptedFile _encryptedInfo;
    QByteArray _heldBackCiphertext;
    qint64 _ciphertextReceived = 0;
};

} // namespace SKV
