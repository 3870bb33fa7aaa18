// SPDX-License-Identifier: GPL-2.0-or-later
#include "uploaddevice.h"

#include "asserts.h"
#include "backgroundchecksum.h"
#include "filesystem.h"
#include "filesystembase.h"

#include <QMetaObject>

#include <cstring>

namespace SKV {

Q_LOGGING_CATEGORY(lcUploadDevice, "corvane.sync.networkjob.put.device", QtInfoMsg)

UploadDevice::UploadDevice(const QString &fileName, qint64 start, qint64 size, BandwidthManager *bandwidthManager,
                           Registration registration)
    : _file(fileName)
    , _start(start)
    , _size(size)
    , _bandwidthManager(bandwidthManager)
    , _registration(registration)
{
    if (registration == Registration::AtCreation)
        registerWithBandwidthManager();
}

void UploadDevice::registerWithBandwidthManager()
{
    if (!_bandwidthManager || _registered)
        return;
    _registered = true;
    _bandwidthManager->registerUploadDevice(this);
}

UploadDevice::~UploadDevice()
{
    unregisterFromBandwidthManager();
}

void UploadDevice::unregisterFromBandwidthManager()
{
    if (!_registered)
        return;
    _registered = false;
    if (_bandwidthManager) {
        _bandwidthManager->unregisterUploadDevice(this);
        // What this device did not send of its round goes to the next one, such as the next chunk.
        if (_bandwidthLimited && !_choked)
            _bandwidthManager->returnUploadQuota(_bandwidthQuota);
    }
    // Outside the manager nothing would ever lift these: the next read registers anew.
    _bandwidthLimited = false;
    _choked = false;
    _bandwidthQuota = 0;
}

void UploadDevice::passBandwidthPlaceTo(UploadDevice *next)
{
    if (!_registered || !_bandwidthManager || !next || next->_registered || next->_bandwidthManager != _bandwidthManager) {
        unregisterFromBandwidthManager();
        return;
    }
    next->_registered = true;
    next->_bandwidthLimited = _bandwidthLimited;
    next->_choked = _choked;
    next->_bandwidthQuota = _bandwidthQuota;
    _bandwidthManager->replaceUploadDevice(this, next);
    _registered = false;
    _bandwidthLimited = false;
    _choked = false;
    _bandwidthQuota = 0;
}

bool UploadDevice::open(QIODevice::OpenMode mode)
{
    if (mode & QIODevice::WriteOnly)
        return false;
    // Opened again to be sent again: the bytes read the first time go, whatever the file holds
    // now, for the request's checksum was taken from them.
    if (_readWholeOnOpen && _wholeRead) {
        _read = 0;
        return QIODevice::open(mode);
    }

    const qint64 diskSize = FileSystem::getSize(_file.fileName());
    QString openError;
    if (!FileSystem::openAndSeekFileSharedRead(&_file, &openError, _start)) {
        setErrorString(openError);
        return false;
    }
    _size = qBound<qint64>(0, _size, diskSize - _start);
    _read = 0;
    if (_readWholeOnOpen) {
        _whole = _file.read(_size);
        if (_whole.size() != _size) {
            setErrorString(tr("The file %1 was shortened while it was sent").arg(_file.fileName()));
            return false;
        }
        _wholeRead = true;
    }
    return QIODevice::open(mode);
}

void UploadDevice::close()
{
    // A closed device sends nothing more: its share of the limit goes to the other transfers.
    unregisterFromBandwidthManager();
    _file.close();
    QIODevice::close();
}

qint64 UploadDevice::writeData(const char *, qint64)
{
    SKV_ASSERT(false && "write to read only device");
    return 0;
}

qint64 UploadDevice::readData(char *data, qint64 maxlen)
{
    if (_size - _read <= 0) {
        if (_registration == Registration::AtCreation)
            unregisterFromBandwidthManager();
        return -1;
    }
    registerWithBandwidthManager();
    maxlen = qMin(maxlen, _size - _read);
    if (maxlen <= 0 || _choked)
        return 0;
    if (_bandwidthLimited) {
        maxlen = qMin(maxlen, _bandwidthQuota);
        if (maxlen <= 0)
            return 0;
        _bandwidthQuota -= maxlen;
    }
    const qint64 count = _readWholeOnOpen ? maxlen : _file.read(data, maxlen);
    if (_readWholeOnOpen)
        memcpy(data, _whole.constData() + _read, size_t(count));
    if (count < 0) {
        setErrorString(_file.errorString());
        return -1;
    }
    // A file cut short after opening would leave the body shorter than announced and the
    // request waiting for bytes that never come: fail it instead.
    if (count == 0) {
        setErrorString(tr("The file %1 was shortened while it was sent").arg(_file.fileName()));
        return -1;
    }
    if (_checksum) {
        const qint64 fresh = _start + _read + count - _checksum->bytesAdded();
        if (fresh > 0 && fresh <= count)
            _checksum->addData(data + (count - fresh), fresh);
    }
    _read += count;
    return count;
}

bool UploadDevice::seek(qint64 pos)
{
    if (!QIODevice::seek(pos))
        return false;
    if (pos < 0 || pos > _size)
        return false;
    _read = pos;
    return _readWholeOnOpen || _file.seek(_start + pos);
}

void UploadDevice::slotJobUploadProgress(qint64 sent, qint64 total)
{
    if (sent == 0 || total == 0)
        return;
    _readWithProgress = sent;
}

void UploadDevice::giveBandwidthQuota(qint64 bwq)
{
    // Nothing is left to send: a quota held now would be handed back as unused later.
    if (atEnd()) {
        _bandwidthQuota = 0;
        return;
    }
    _bandwidthQuota = bwq;
    QMetaObject::invokeMethod(this, "readyRead", Qt::QueuedConnection);
}

void UploadDevice::setBandwidthLimited(bool b)
{
    _bandwidthLimited = b;
    QMetaObject::invokeMethod(this, "readyRead", Qt::QueuedConnection);
}

void UploadDevice::setChoked(bool b)
{
    _choked = b;
    if (!_choked)
        QMetaObject::invokeMethod(this, "readyRead", Qt::QueuedConnection);
}

} // namespace SKV
