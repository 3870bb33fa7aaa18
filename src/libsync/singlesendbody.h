// SPDX-License-Identifier: GPL-2.0-or-later
// The body of a request that must reach the server at most once per send, such as a write that
// creates something. The network layer sends a request again on its own when the connection
// closes before the reply; it can do so only by rewinding the body, which this device refuses
// once the body went out, so the request fails instead of creating a second object. The job that
// sends it may rearm it for a send of its own (a redirect, a retry it decided on). Not a QBuffer:
// the network layer reads those directly and never asks them to rewind.
#pragma once

#include <QByteArray>
#include <QIODevice>

namespace SKV {

class SingleSendBody : public QIODevice
{
    Q_OBJECT

public:
    explicit SingleSendBody(const QByteArray &data, QObject *parent = nullptr);

    bool isSequential() const override { return false; }
    qint64 size() const override { return _data.size(); }
    bool seek(qint64 pos) override;
    // Lets the next rewind through: the job itself sends the request again.
    void rearm() { _sent = false; }

    static bool isSingleSend(const QIODevice *device);

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray _data;
    bool _sent = false;
};

} // namespace SKV
