// SPDX-License-Identifier: GPL-2.0-or-later
// The body of a bulk upload request: a multipart/related body (RFC 2387, framing of RFC 2046)
// that reads each part's upload device in turn. A part may hand out nothing for the moment
// (the bandwidth limit); the body then hands out nothing and passes on the part's readyRead,
// which a toolkit multipart body cannot do. The request that sends it owns it; the parts'
// devices belong to the request too.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QMap>
#include <QVector>

namespace SKV {

class UploadDevice;

class BulkUploadBody : public QIODevice
{
    Q_OBJECT

public:
    struct Part
    {
        QMap<QByteArray, QByteArray> headers; // written in name order
        UploadDevice *device = nullptr; // opened; not owned
    };

    BulkUploadBody(const QVector<Part> &parts, QObject *parent = nullptr);

    // The value of the request's Content-Type header.
    QByteArray contentType() const;
    QByteArray boundary() const { return _boundary; }

    bool isSequential() const override { return false; }
    qint64 size() const override { return _size; }
    qint64 bytesAvailable() const override { return _size - pos() + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return pos() >= _size; }
    // Only back to the start, as the network layer does to send the request again.
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    // The first part after segment, or null.
    UploadDevice *nextPart(int segment) const;

    // Framing bytes, or a part's content.
    struct Segment
    {
        QByteArray bytes;
        UploadDevice *device = nullptr;
        qint64 size = 0;
    };

    QByteArray _boundary;
    QVector<Segment> _segments;
    qint64 _size = 0;
    int _current = 0; // segment being read
    qint64 _offsetInCurrent = 0;
};

} // namespace SKV
