// SPDX-License-Identifier: GPL-2.0-or-later
// Computes a file's or device's checksum on the global thread pool and reports it with
// done() on the object's own thread. The running task owns the device and frees it.
#pragma once

#include <QByteArray>
#include <QFutureWatcher>
#include <QIODevice>
#include <QObject>

#include <memory>

namespace SKV {

class ComputeChecksum : public QObject
{
    Q_OBJECT
public:
    explicit ComputeChecksum(QObject *parent = nullptr);
    ~ComputeChecksum() override;

    void setChecksumType(const QByteArray &type) { _checksumType = type; }
    QByteArray checksumType() const { return _checksumType; }

    void start(const QString &filePath);
    // The device must have no QObject parent: the task takes it over.
    void start(std::unique_ptr<QIODevice> device);

    // Synchronous forms; the device must be open for reading. Empty on any failure.
    static QByteArray computeNow(QIODevice *device, const QByteArray &checksumType);
    static QByteArray computeNowOnFile(const QString &filePath, const QByteArray &checksumType);

Q_SIGNALS:
    // Both empty when nothing could be computed.
    void done(const QByteArray &checksumType, const QByteArray &checksum);

private Q_SLOTS:
    void slotCalculationDone();

private:
    void startImpl(std::unique_ptr<QIODevice> device);

    QByteArray _checksumType;
    QFutureWatcher<QByteArray> _watcher;
    bool _watcherConnected = false;
};

} // namespace SKV
