// SPDX-License-Identifier: GPL-2.0-or-later
#include "computechecksum.h"

#include "asserts.h"
#include "checksums.h"
#include "envvars.h"

#include <QFile>
#include <QtConcurrent>

namespace SKV {

// Runs a checksum on the thread pool and reports it by signal. Both start forms lead to startImpl,
// whose task opens the device, calls computeNow and closes it; the watcher then triggers
// slotCalculationDone, which emits done. The type has to be set before start and left alone until
// done, because the task works on a copy while the signal reports the member. computeNow and
// computeNowOnFile do the same work in the caller's thread.
ComputeChecksum::ComputeChecksum(QObject *parent)
    : QObject(parent)
{
}

// A running task keeps its own reference to the device and frees it when done.
ComputeChecksum::~ComputeChecksum() = default;

void ComputeChecksum::start(const QString &filePath)
{
    qCInfo(lcChecksums) << "Computing" << _checksumType << "checksum of" << filePath << "in a thread";
    startImpl(std::make_unique<QFile>(filePath));
}

void ComputeChecksum::start(std::unique_ptr<QIODevice> device)
{
    ENFORCE(device);
    qCInfo(lcChecksums) << "Computing" << _checksumType << "checksum of device" << device.get() << "in a thread";
    SKV_ASSERT(!device->parent());
    // The task frees the device; a parent freeing it too would be a double delete.
    device->setParent(nullptr);
    startImpl(std::move(device));
}

void ComputeChecksum::startImpl(std::unique_ptr<QIODevice> device)
{
    // Connected on the first start only: a second connection would emit done twice for one
    // computation.
    if (!_watcherConnected) {
        connect(&_watcher, &QFutureWatcherBase::finished, this, &ComputeChecksum::slotCalculationDone);
        _watcherConnected = true;
    }
    // A shared pointer keeps the lambda copyable, which a captured unique_ptr would not. The
    // device is freed with the last copy.
    const std::shared_ptr<QIODevice> shared(device.release());
    // Copied here so that the pool thread does not read a member the object's own thread may
    // change.
    const QByteArray type = _checksumType;
    // Starting again before done makes the watcher follow the new future, so the earlier result is
    // not reported, though its task still runs.
    _watcher.setFuture(QtConcurrent::run([shared, type]() -> QByteArray {
        if (!shared->open(QIODevice::ReadOnly)) {
            if (auto file = qobject_cast<QFile *>(shared.get())) {
                qCWarning(lcChecksums) << "Could not open file" << file->fileName()
                                       << "for reading to compute a checksum" << file->errorString();
            } else {
                qCWarning(lcChecksums) << "Could not open device" << shared.get()
                                       << "for reading to compute a checksum" << shared->errorString();
            }
            return {};
        }
        const QByteArray result = computeNow(shared.get(), type);
        shared->close();
        return result;
    }));
}

void ComputeChecksum::slotCalculationDone()
{
    // Does not block, since the watcher has already seen the future finish.
    const QByteArray checksum = _watcher.future().result();
    if (checksum.isEmpty()) {
        Q_EMIT done(QByteArray(), QByteArray());
        return;
    }
    Q_EMIT done(_checksumType, checksum);
}

QByteArray ComputeChecksum::computeNow(QIODevice *device, const QByteArray &checksumType)
{
    if (EnvVars::checksumComputationsDisabled()) {
        qCWarning(lcChecksums) << "Checksum computation disabled by environment variable";
        return {};
    }
    const ChecksumAlgorithm algorithm = checksumAlgorithmFromType(checksumType);
    switch (algorithm) {
    case ChecksumAlgorithm::Adler32:
        return calcAdler32(device);
    case ChecksumAlgorithm::Md5:
    case ChecksumAlgorithm::Sha1:
    case ChecksumAlgorithm::Sha256:
    case ChecksumAlgorithm::Sha3_256:
        return calcCryptoHash(device, algorithm);
    case ChecksumAlgorithm::None:
        break;
    }
    // An empty type yields an empty result without a warning; only a name that matches no
    // algorithm is logged.
    if (!checksumType.isEmpty())
        qCWarning(lcChecksums) << "Unknown checksum type:" << checksumType;
    return {};
}

QByteArray ComputeChecksum::computeNowOnFile(const QString &filePath, const QByteArray &checksumType)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcChecksums) << "Could not open file" << filePath << "for reading and computing checksum"
                               << file.errorString();
        return {};
    }
    return computeNow(&file, checksumType);
}

} // namespace SKV
