// SPDX-License-Identifier: GPL-2.0-or-later
// A read-only device over a byte range of a local file: the body of one part of a bulk upload
// request. The request that sends the part owns the device.
#pragma once

#include <QFile>
#include <QIODevice>

namespace SKV {

class BulkUploadDevice : public QIODevice
{
    Q_OBJECT

public:
    BulkUploadDevice(const QString &fileName, qint64 start, qint64 size, QObject *parent = nullptr);

    // Read-only only; the byte count is cut to what the file holds from the start offset.
    bool open(QIODevice::OpenMode mode) override;
    void close() override;
    qint64 size() const override { return _size; }
    bool isSequential() const override { return false; }

    // Bytes the request reported as sent for the whole body.
    qint64 reportedSent() const { return _reportedSent; }

public Q_SLOTS:
    void slotJobUploadProgress(qint64 sent, qint64 total);

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    QFile _file;
    qint64 _start;
    qint64 _size;
    qint64 _reportedSent = 0;
};

} // namespace SKV
