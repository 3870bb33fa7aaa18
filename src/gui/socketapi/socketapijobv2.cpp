// SPDX-License-Identifier: GPL-2.0-or-later
#include "socketapijobv2.h"
#include "asserts.h"
#include "socketapi.h"
#include "socketlistener.h"

#include <QJsonDocument>

namespace SKV {

// Takes the id and arguments from the parsed request and sends at most one answer line for it.
// Both success() and failure() end in answer(), which marks the request as answered, hands the
// line to the listener and then emits finished().
SocketApiJobV2::SocketApiJobV2(const QSharedPointer<SocketListener> &listener, const QByteArray &command,
                               const QJsonObject &request)
    : _listener(listener)
    , _command(command)
    , _jobId(request.value(QStringLiteral("id")).toString())
    , _arguments(request.value(QStringLiteral("arguments")).toObject())
{
    // An id that is missing or not a string has become empty by now.
    SKV_ASSERT(!_jobId.isEmpty());
}

void SocketApiJobV2::success(const QJsonObject &response)
{
    answer(response);
}

void SocketApiJobV2::failure(const QString &error)
{
    answer({ { QStringLiteral("error"), error } });
}

void SocketApiJobV2::answer(const QJsonObject &response)
{
    // The client matches answers to requests by id: a second answer would be taken for another.
    if (_answered) {
        qCWarning(lcSocketApi) << "Dropping a second answer to" << _command << "request" << _jobId;
        return;
    }
    // Set before finished() is emitted, so a slot that answers again is stopped above.
    _answered = true;

    const QJsonObject line { { QStringLiteral("id"), _jobId }, { QStringLiteral("arguments"), response } };
    _listener->sendMessage(QString::fromUtf8(_command + "_RESULT:" + QJsonDocument(line).toJson(QJsonDocument::Compact)));
    Q_EMIT finished();
}

} // namespace SKV
