// SPDX-License-Identifier: GPL-2.0-or-later
#include "singlesendbody.h"

#include <cstring>

namespace SKV {

// Serves a byte array as a read-only device: readData() notes that the body went out, and seek()
// then refuses to go back until it is rearmed.
SingleSendBody::SingleSendBody(const QByteArray &data, QObject *parent)
    : QIODevice(parent)
    , _data(data)
{
    // Unbuffered, so QIODevice neither reads ahead nor serves a rewind from its own buffer.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool SingleSendBody::seek(qint64 pos)
{
    if (_sent && pos < this->pos())
        return false;
    return QIODevice::seek(pos);
}

qint64 SingleSendBody::readData(char *data, qint64 maxlen)
{
    const qint64 got = qMax<qint64>(0, qMin(maxlen, _data.size() - pos()));
    if (got > 0)
        std::memcpy(data, _data.constData() + pos(), size_t(got));
    if (got > 0 || pos() >= _data.size())
        _sent = true;
    return got;
}

bool SingleSendBody::isSingleSend(const QIODevice *device)
{
    return qobject_cast<const SingleSendBody *>(device) != nullptr;
}

} // namespace SKV
