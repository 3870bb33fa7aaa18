// SPDX-License-Identifier: GPL-2.0-or-later
#include "bulkuploadbody.h"

#include "uploaddevice.h"

#include <QRandomGenerator>

#include <cstring>

namespace SKV {

namespace {
QByteArray makeBoundary()
{
    // 24 random bytes, 32 characters in Base64: well within the 70 that RFC 2046 allows.
    quint32 random[6];
    QRandomGenerator::global()->fillRange(random);
    return "boundary_.oOo._" + QByteArray(reinterpret_cast<const char *>(random), sizeof random).toBase64();
}
} // namespace

BulkUploadBody::BulkUploadBody(const QVector<Part> &parts, QObject *parent)
    : QIODevice(parent)
    , _boundary(makeBoundary())
{
    for (const Part &part : parts) {
        QByteArray head = "--" + _boundary + "\r\n";
        for (auto it = part.headers.cbegin(); it != part.headers.cend(); ++it)
            head += it.key() + ": " + it.value() + "\r\n";
        head += "\r\n";
        _segments.append({head, nullptr, head.size()});
        _segments.append({QByteArray(), part.device, part.device->size()});
        _segments.append({QByteArrayLiteral("\r\n"), nullptr, 2});
        connect(part.device, &QIODevice::readyRead, this, &QIODevice::readyRead);
    }
    const QByteArray closing = "--" + _boundary + "--\r\n";
    _segments.append({closing, nullptr, closing.size()});
    for (const Segment &segment : qAsConst(_segments))
        _size += segment.size;
}

QByteArray BulkUploadBody::contentType() const
{
    return "multipart/related; boundary=\"" + _boundary + '"';
}

bool BulkUploadBody::seek(qint64 pos)
{
    if (pos != 0)
        return false;
    // The request's place in the bandwidth limit goes back to its first part.
    UploadDevice *first = nextPart(-1);
    for (const Segment &segment : qAsConst(_segments)) {
        if (segment.device && segment.device != first)
            segment.device->passBandwidthPlaceTo(first);
    }
    for (const Segment &segment : qAsConst(_segments)) {
        if (!segment.device)
            continue;
        // A part already sent was closed; it is read again from its start.
        if (!segment.device->isOpen() && !segment.device->open(QIODevice::ReadOnly))
            return false;
        if (!segment.device->seek(0))
            return false;
    }
    _current = 0;
    _offsetInCurrent = 0;
    return QIODevice::seek(0);
}

UploadDevice *BulkUploadBody::nextPart(int segment) const
{
    for (int i = segment + 1; i < _segments.size(); ++i) {
        if (_segments.at(i).device)
            return _segments.at(i).device;
    }
    return nullptr;
}

qint64 BulkUploadBody::readData(char *data, qint64 maxlen)
{
    qint64 done = 0;
    while (done < maxlen && _current < _segments.size()) {
        Segment &segment = _segments[_current];
        const qint64 wanted = qMin(maxlen - done, segment.size - _offsetInCurrent);
        qint64 got = 0;
        if (!segment.device) {
            std::memcpy(data + done, segment.bytes.constData() + _offsetInCurrent, size_t(wanted));
            got = wanted;
        } else if (wanted > 0) {
            got = segment.device->read(data + done, wanted);
            if (got < 0) {
                setErrorString(segment.device->errorString());
                return -1;
            }
            // Nothing for now: the part's readyRead tells when it has bytes again.
            if (got == 0)
                break;
        }
        done += got;
        _offsetInCurrent += got;
        if (_offsetInCurrent >= segment.size) {
            // The part is sent: its place in the bandwidth limit goes to the next one.
            if (segment.device) {
                segment.device->passBandwidthPlaceTo(nextPart(_current));
                segment.device->close();
            }
            ++_current;
            _offsetInCurrent = 0;
        }
    }
    return done;
}

} // namespace SKV
