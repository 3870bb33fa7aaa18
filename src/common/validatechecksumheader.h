// SPDX-License-Identifier: GPL-2.0-or-later
// Checks a downloaded file or device against a checksum header and reports exactly one of
// validated() or validationFailed(). Owns the ComputeChecksum jobs it starts.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QObject>

#include <memory>

namespace SKV {

class ComputeChecksum;

class ValidateChecksumHeader : public QObject
{
    Q_OBJECT
public:
    enum FailureReason {
        Success = 0,
        ChecksumHeaderMalformed = 1,
        ChecksumTypeUnknown = 2,
        ChecksumMismatch = 3,
    };
    Q_ENUM(FailureReason)

    explicit ValidateChecksumHeader(QObject *parent = nullptr);

    void start(const QString &filePath, const QByteArray &checksumHeader);
    void start(std::unique_ptr<QIODevice> device, const QByteArray &checksumHeader);
    // Checks a checksum computed already, while the data was written; reports before it returns.
    void startWithComputed(const QByteArray &checksumHeader, const QByteArray &checksumType, const QByteArray &checksum);

    QByteArray calculatedChecksumType() const { return _calculatedChecksumType; }
    QByteArray calculatedChecksum() const { return _calculatedChecksum; }

Q_SIGNALS:
    void validated(const QByteArray &checksumType, const QByteArray &checksum);
    void validationFailed(const QString &errMsg, const QByteArray &calculatedChecksumType,
                          const QByteArray &calculatedChecksum, SKV::ValidateChecksumHeader::FailureReason reason);

private Q_SLOTS:
    void slotChecksumCalculated(const QByteArray &checksumType, const QByteArray &checksum);

private:
    // False when the header needs no computation; the outcome has then been emitted.
    bool takeExpected(const QByteArray &checksumHeader);
    ComputeChecksum *makeCalculator();

    QByteArray _expectedChecksumType;
    QByteArray _expectedChecksum;
    QByteArray _calculatedChecksumType;
    QByteArray _calculatedChecksum;
};

} // namespace SKV
