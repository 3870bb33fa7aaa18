// SPDX-License-Identifier: GPL-2.0-or-later
// One JSON request of a file-manager client ("V2/<WORD>:{"id":..,"arguments":{..}}"), answered
// once with a result or an error on the line "<V2/WORD>_RESULT:{..}". Always held through a
// shared pointer: by the server while the handler call is queued, then by whoever answers.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace SKV {

class SocketListener;

class SocketApiJobV2 : public QObject
{
    Q_OBJECT
public:
    // command: the word as received in upper case, "V2/" included; request: the parsed line.
    SocketApiJobV2(const QSharedPointer<SocketListener> &listener, const QByteArray &command,
                   const QJsonObject &request);

    QString jobId() const { return _jobId; }
    QByteArray command() const { return _command; }
    QJsonObject arguments() const { return _arguments; }

    void success(const QJsonObject &response);
    void failure(const QString &error);

Q_SIGNALS:
    // Right after the answer line has been handed to the client's listener.
    void finished();

private:
    void answer(const QJsonObject &response);

    QSharedPointer<SocketListener> _listener;
    QByteArray _command;
    QString _jobId;
    QJsonObject _arguments;
    bool _answered = false;
};

} // namespace SKV
