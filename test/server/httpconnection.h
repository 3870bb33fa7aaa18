// SPDX-License-Identifier: GPL-2.0-or-later
// One client connection of the test server: reads requests through an HttpParser and writes
// the replies in request order (keep-alive, pipelining). The server owns its connections;
// a connection deletes itself once its socket is closed.
#pragma once

#include "httpparser.h"
#include "httpresponse.h"
#include "replydelivery.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QTcpSocket;

namespace SKV {
namespace Test {

class HttpConnection : public QObject
{
    Q_OBJECT
public:
    // Takes ownership of the socket, which must be connected (or encrypting, for TLS).
    HttpConnection(QTcpSocket *socket, QObject *parent);

    QTcpSocket *socket() const { return _socket; }

    // Answers the request last handed out by requestReady; exactly one call per request.
    void respond(const HttpRequest &request, const HttpResponse &response, const ReplyDelivery &delivery = {});

    static QByteArray reasonPhrase(int status);

    // Big reply bodies go out no faster than *bytesPerSecond (0: unlimited); the server owns it.
    void setBodyRate(const qint64 *bytesPerSecond) { _bodyRate = bytesPerSecond; }

    // Offered the unread head of the connection's first request; returns true when it took the
    // socket (a web-socket upgrade) and its ownership, and the connection goes away.
    using SocketTaker = std::function<bool(QTcpSocket *socket, const QByteArray &head)>;
    void setSocketTaker(SocketTaker taker) { _socketTaker = std::move(taker); }

Q_SIGNALS:
    void requestReady(SKV::Test::HttpConnection *connection, const SKV::Test::HttpRequest &request);

private:
    void listen();
    void onReadyRead();
    bool offerSocket(const QByteArray &head);
    void processBuffered();
    void writeNow(const HttpResponse &response, bool headOnly, bool close, bool finish = true);
    void dripNext();
    void finishReply(bool close);

    QTcpSocket *_socket;
    HttpParser _parser;
    bool _busy = false; // a request is being answered; later ones wait
    QByteArray _dripBody;
    int _dripPos = 0;
    ReplyDelivery _dripDelivery;
    bool _dripClose = false;
    const qint64 *_bodyRate = nullptr;
    SocketTaker _socketTaker;
};

} // namespace Test
} // namespace SKV
