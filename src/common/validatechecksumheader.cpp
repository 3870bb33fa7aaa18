// SPDX-License-Identifier: GPL-2.0-or-later
#include "validatechecksumheader.h"

#include "checksums.h"
#include "computechecksum.h"

namespace SKV {

// Checks a file or device against the checksum its header announces and reports the outcome by
// signal. Each start first parses the header into the expected type and value; only then is a
// ComputeChecksum run, or a checksum computed elsewhere taken over. Both ways end in the same
// comparison, which emits validated or validationFailed. The expected values are members read when
// the calculation ends, so a second start before that would replace them.
ValidateChecksumHeader::ValidateChecksumHeader(QObject *parent)
    : QObject(parent)
{
    // Queued signal connections can carry the enum only once it is registered.
    qRegisterMetaType<FailureReason>();
}

bool ValidateChecksumHeader::takeExpected(const QByteArray &checksumHeader)
{
    // Without a header there is nothing to compare: this counts as success with empty type and
    // checksum, and no calculation starts.
    if (checksumHeader.isEmpty()) {
        Q_EMIT validated(QByteArray(), QByteArray());
        return false;
    }
    if (!parseChecksumHeader(checksumHeader, &_expectedChecksumType, &_expectedChecksum)) {
        qCWarning(lcChecksums) << "Checksum header malformed:" << checksumHeader;
        Q_EMIT validationFailed(tr("The checksum header is malformed."), _calculatedChecksumType,
                                _calculatedChecksum, ChecksumHeaderMalformed);
        return false;
    }
    return true;
}

ComputeChecksum *ValidateChecksumHeader::makeCalculator()
{
    // This object is the parent, so the calculator is destroyed with it at the latest.
    auto calculator = new ComputeChecksum(this);
    calculator->setChecksumType(_expectedChecksumType);
    connect(calculator, &ComputeChecksum::done, this, &ValidateChecksumHeader::slotChecksumCalculated);
    return calculator;
}

void ValidateChecksumHeader::start(const QString &filePath, const QByteArray &checksumHeader)
{
    if (takeExpected(checksumHeader))
        makeCalculator()->start(filePath);
}

void ValidateChecksumHeader::start(std::unique_ptr<QIODevice> device, const QByteArray &checksumHeader)
{
    if (takeExpected(checksumHeader))
        makeCalculator()->start(std::move(device));
}

void ValidateChecksumHeader::startWithComputed(const QByteArray &checksumHeader, const QByteArray &checksumType,
                                               const QByteArray &checksum)
{
    if (takeExpected(checksumHeader))
        slotChecksumCalculated(checksumType, checksum);
}

void ValidateChecksumHeader::slotChecksumCalculated(const QByteArray &checksumType, const QByteArray &checksum)
{
    // Stored before the checks, so a failed comparison keeps the computed values too.
    _calculatedChecksumType = checksumType;
    _calculatedChecksum = checksum;
    // An empty type means nothing could be computed: unknown, disabled or unreadable.
    if (checksumType.isEmpty() || checksumType.compare(_expectedChecksumType, Qt::CaseInsensitive) != 0) {
        Q_EMIT validationFailed(
            tr("The checksum header contained an unknown checksum type \"%1\"").arg(QString::fromLatin1(_expectedChecksumType)),
            _calculatedChecksumType, _calculatedChecksum, ChecksumTypeUnknown);
        return;
    }
    // Case is ignored, so hex digits "AB12" match "ab12".
    if (checksum.compare(_expectedChecksum, Qt::CaseInsensitive) != 0) {
        Q_EMIT validationFailed(tr("The downloaded file does not match the checksum, it will be resumed. \"%1\" != \"%2\"")
                                    .arg(QString::fromUtf8(_expectedChecksum), QString::fromUtf8(checksum)),
                                _calculatedChecksumType, _calculatedChecksum, ChecksumMismatch);
        return;
    }
    Q_EMIT validated(checksumType, checksum);
}

} // namespace SKV
