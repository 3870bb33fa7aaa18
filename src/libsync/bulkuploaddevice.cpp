// SPDX-License-Identifier: GPL-2.0-or-later
#include "bulkuploaddevice.h"

namespace SKV {

BulkUploadDevice::BulkUploadDevice(const QString &fileName, qint64 start, qint64 size, QObject *parent)
    : QIODevice(parent)
    , _file(fileName)
    , _start(start)
    , _size(size)
{
}

bool BulkUploadDevice::open(QIODevice::OpenMode mode)
{
    if (mode != QIODevice::ReadOnly) {
        setErrorString(tr("Upload devices are read-only"));
        return false;
    }
    if (!_file.open(QIODevice::ReadOnly)) {
        setErrorString(_file.errorString());
        return false;
    }
    _size = qBound<qint64>(0, _size, _file.size() - _start);
    // Unbuffered: the network layer reads the part right where it stands.
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void BulkUploadDevice::close()
{
    _file.close();
    QIODevice::close();
}

void BulkUploadDevice::slotJobUploadProgress(qint64 sent, qint64 total)
{
    if (sent == 0 || total == 0)
        return;
    _reportedSent = sent;
}

qint64 BulkUploadDevice::readData(char *data, qint64 maxlen)
{
    const qint64 wanted = qMin(maxlen, _size - pos());
    if (wanted <= 0)
        return 0;
    if (!_file.seek(_start + pos())) {
        setErrorString(_file.errorString());
        return -1;
    }
    const qint64 got = _file.read(data, wanted);
    // A file cut short after opening would leave the part shorter than announced; failing the
    // request beats sending a body that does not match its headers.
    if (got <= 0) {
        setErrorString(tr("The file %1 was shortened while it was sent").arg(_file.fileName()));
        return -1;
    }
    return got;
}

qint64 BulkUploadDevice::writeData(const char *, qint64)
{
    return -1;
}

} // namespace SKV
